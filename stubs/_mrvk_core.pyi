from __future__ import annotations
import collections.abc
import typing
__all__: list[str] = ['MRVK_Core']
class MRVK_Core:
    @staticmethod
    def __new__(type, *args, **kwargs):
        """
        Create and return a new object.  See help(type) for accurate signature.
        """
    def __init__(self, arg0: typing.SupportsInt | typing.SupportsIndex, arg1: collections.abc.Sequence[tuple[typing.SupportsInt | typing.SupportsIndex, typing.SupportsInt | typing.SupportsIndex]]) -> None:
        ...
    def fit_predict(self, max_iter: typing.SupportsInt | typing.SupportsIndex = 50) -> dict[int, int]:
        ...
