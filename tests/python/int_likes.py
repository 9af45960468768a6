"""Objects that stand in for ints, as callers pass them."""


class Index:
    """Converts through __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class IntOnly:
    """Converts through __int__ only."""

    def __init__(self, value):
        self.value = value

    def __int__(self):
        return self.value
