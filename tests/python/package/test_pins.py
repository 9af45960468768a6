"""The versions of the checkout: mrvk's own, and the Python packages: the
wheel asks for ranges (pyproject.toml), the scripts install exact versions,
each pinned once in requirements/constraints.txt, and every pin lies within
the wheel's range."""

import importlib.metadata
import re
import tomllib
from collections import Counter
from pathlib import Path

import pytest
from packaging.requirements import Requirement

import mrvk

ROOT = Path(__file__).resolve().parents[3]
REQUIREMENTS = ROOT / "requirements"
CONSTRAINTS = REQUIREMENTS / "constraints.txt"
PYPROJECT = tomllib.loads((ROOT / "pyproject.toml").read_text())


def normalised(name):
    return re.sub(r"[-_.]+", "-", name).lower()


def lines(path):
    """The requirement lines of a requirements file, without comments."""
    stripped = (line.split("#", 1)[0].strip() for line in path.read_text().splitlines())
    return [line for line in stripped if line]


def pins():
    """name: version of every line of the constraints file."""
    return {normalised(r.name): next(iter(r.specifier)).version for r in map(Requirement, lines(CONSTRAINTS))}


def wheel_requirements():
    """(where, requirement) for the wheel's dependencies and extras."""
    project = PYPROJECT["project"]
    found = [("dependencies", Requirement(r)) for r in project["dependencies"]]
    for extra, listed in project.get("optional-dependencies", {}).items():
        found += [(f"extra {extra}", Requirement(r)) for r in listed]
    return found


def test_constraints_are_exact_pins_each_package_once():
    requirements = [Requirement(line) for line in lines(CONSTRAINTS)]
    inexact = [str(r) for r in requirements if len(r.specifier) != 1 or next(iter(r.specifier)).operator != "=="]
    assert inexact == []
    assert [name for name, count in Counter(normalised(r.name) for r in requirements).items() if count > 1] == []


@pytest.mark.parametrize("path", sorted(p.name for p in REQUIREMENTS.glob("*.txt") if p != CONSTRAINTS))
def test_requirements_files_name_pinned_packages_without_versions(path):
    listed = [Requirement(line) for line in lines(REQUIREMENTS / path)]
    assert [str(r) for r in listed if r.specifier or r.url] == [], "versions belong in constraints.txt"
    assert [r.name for r in listed if normalised(r.name) not in pins()] == []


def test_every_pin_lies_within_the_wheels_ranges():
    pinned = pins()
    outside = [
        (where, str(r), pinned.get(normalised(r.name)))
        for where, r in wheel_requirements()
        if not r.specifier.contains(pinned.get(normalised(r.name), "0"), prereleases=True)
    ]
    assert outside == []


def test_wheel_asks_for_ranges_with_a_lower_bound():
    # An exact pin makes the wheel refuse environments it works in; a missing
    # lower bound lets pip pick releases never tried. (An upper bound, "<" or
    # "!=", is for a known break only.)
    operators = {where_r: {s.operator for s in where_r[1].specifier} for where_r in wheel_requirements()}
    bad = [(where, str(r)) for (where, r), ops in operators.items() if ">=" not in ops or ops & {"==", "===", "~="}]
    assert bad == []


def test_build_requirements_agree_with_the_constraints():
    pinned = pins()
    build = [Requirement(r) for r in PYPROJECT["build-system"]["requires"]]
    assert {r.name: str(r.specifier) for r in build} == {r.name: f"=={pinned.get(normalised(r.name))}" for r in build}


def test_mrvk_version_is_the_wheels():
    assert mrvk.__version__ == importlib.metadata.version("mrvk-core") == PYPROJECT["project"]["version"]
