from ._command_line import run

run("python -m mrvk")
