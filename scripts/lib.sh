# Shared set-up steps of the scripts in this folder. Source it from the
# repository root.

# Prints the path of a Python 3.13 interpreter: python3.13 on PATH when it
# runs, else one installed by pyenv.
find_python313() {
  local candidate
  for candidate in python3.13 "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.13*/bin/python3.13 \
                   /usr/local/bin/python3.13 /usr/bin/python3.13; do
    if "$candidate" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 13))' >/dev/null 2>&1; then
      command -v "$candidate"
      return 0
    fi
  done
  echo "error: no working python3.13 found (tried PATH and pyenv)" >&2
  return 1
}

# Installs the Debian packages given as arguments that are not yet installed.
ensure_debian_packages() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  if ((${#missing[@]})); then
    echo "== installing ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
}

# Creates the venv DIR with Python 3.13 if needed and installs the packages
# of the given requirements files into it, at the versions of the constraints
# file.
ensure_venv_at() {
  local venv="$1"
  shift
  if ! "$venv/bin/python" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 13))' >/dev/null 2>&1; then
    rm -rf "$venv"
    "$(find_python313)" -m venv "$venv"
  fi
  local requirements=(-c requirements/constraints.txt)
  for file in "$@"; do requirements+=(-r "$file"); done
  "$venv/bin/python" -m pip install -q --disable-pip-version-check "${requirements[@]}"
}

# The same for .venv, the venv of the tests.
ensure_venv() {
  ensure_venv_at .venv "$@"
}

# Builds the extension from this checkout and installs it into .venv.
install_extension() {
  .venv/bin/python -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps \
    "$@" .
}
