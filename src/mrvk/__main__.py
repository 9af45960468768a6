from ._entry import main

main("python -m mrvk")
