from ._start import run

run("python -m mrvk")
