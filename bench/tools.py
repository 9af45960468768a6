"""The tools the benchmark compares: the name a worker runs (workers.py) and
the label the tables and the plot give it. A tool joins the benchmark here
and in workers.py."""

TOOL_LABELS = {
    "mrvk_core": "MRVK_Core (_mrvk_core)",
    "mrvk_core-array": "MRVK_Core, from the array",
    "mrvk_core-tolist": "MRVK_Core, from arr.tolist() (timed)",
    "igraph-lpa": "igraph label propagation",
    "igraph-lpa-array": "igraph label propagation, from the array",
    "igraph-leiden": "igraph Leiden (modularity)",
    "networkit-plp-1t": "NetworKit PLP, 1 thread",
    "networkit-plp": "NetworKit PLP, default threads",
    "networkit-plp-array": "NetworKit PLP, default threads, from the array",
    "networkit-plp-csr": "NetworKit PLP, default threads, from a scipy CSR matrix (GraphFromCsr)",
    "networkx-lpa": "networkx asyn_lpa",
}
