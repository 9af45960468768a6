"""The pinned Python packages, kept in pyproject.toml (build requirements and
extras) and in the requirements files: every requirement is an exact pin, and
a package pinned in several places has the same version in all of them."""

import re
import tomllib
from collections import defaultdict
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
EXACT_PIN = re.compile(r"(?P<name>[A-Za-z0-9][A-Za-z0-9._-]*)(\[[^\]]*\])?\s*==\s*(?P<version>[^\s;]+)\s*(;.*)?")


def requirements():
    """(where, requirement) for every requirement of the checkout."""
    pyproject = tomllib.loads((ROOT / "pyproject.toml").read_text())
    found = [("pyproject.toml build-system", r) for r in pyproject["build-system"]["requires"]]
    for extra, listed in pyproject["project"].get("optional-dependencies", {}).items():
        found += [(f"pyproject.toml extra {extra}", r) for r in listed]
    for path in sorted((ROOT / "requirements").glob("*.txt")):
        for line in path.read_text().splitlines():
            line = line.split("#", 1)[0].strip()
            if line and not line.startswith("-"):  # options such as -r name the files read here anyway
                found.append((f"requirements/{path.name}", line))
    return found


def normalised(name):
    return re.sub(r"[-_.]+", "-", name).lower()


def test_every_requirement_is_an_exact_pin():
    assert [(where, r) for where, r in requirements() if not EXACT_PIN.fullmatch(r)] == []


def test_a_package_pinned_in_several_places_has_one_version():
    versions = defaultdict(lambda: defaultdict(list))
    for where, requirement in requirements():
        if pin := EXACT_PIN.fullmatch(requirement):
            versions[normalised(pin["name"])][pin["version"]].append(where)
    assert {name: dict(v) for name, v in versions.items() if len(v) > 1} == {}
