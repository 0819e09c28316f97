#!/usr/bin/env bash
# The Python package as a user gets it: builds the wheel of python/ against BUILD_DIR's lookup
# library, installs it into a fresh virtual environment of Debian's Python 3 (it sees Debian's
# numpy, pandas, dask and pytest through --system-site-packages), and runs python/tests with
# that environment's interpreter from a folder outside the source tree, against BUILD_DIR's
# kelmora-lookup. Offline: pip takes nothing from an index.
#
# Usage: [KELMORA_PY_SANITIZE=address|thread] tests/python/run.sh BUILD_DIR [PYTEST_ARGS...]
# BUILD_DIR is a build without sanitizers (dev, release, package): its library is linked into
# the extension as it is. KELMORA_PY_SANITIZE instruments the extension's own C code instead and
# preloads the sanitizer's runtime, which must come first in the process.
# Needs python3-venv, python3-pip, python3-setuptools, python3-wheel, python3-dev, python3-pytest,
# python3-numpy, python3-pandas, python3-dask, python3-distributed (scripts/setup).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:?usage: $0 BUILD_DIR [PYTEST_ARGS...]}")
shift
python=/usr/bin/python3  # Debian's, whatever `python3` is on this PATH
lookup=$build/tools/lookup/kelmora-lookup
[ -x "$lookup" ] || { echo "python: no $lookup; build the target kelmora-lookup" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# KELMORA_PY_SANITIZE=address or thread: the extension built with that sanitizer (address also
# with UndefinedBehaviorSanitizer), its runtime preloaded into Debian's uninstrumented
# interpreter, and only the tests of the extension run (not Dask's). Any report fails the run.
sanitize=${KELMORA_PY_SANITIZE:-}
targets=("$work/tests")
run_env=()
case "$sanitize" in
  "") ;;
  address)
    export CFLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
    export LDFLAGS="-fsanitize=address,undefined"
    run_env=(LD_PRELOAD="$(gcc -print-file-name=libasan.so)" ASAN_OPTIONS=detect_leaks=0
             UBSAN_OPTIONS=print_stacktrace=1) ;;
  thread)
    export CFLAGS="-fsanitize=thread -fno-omit-frame-pointer"
    export LDFLAGS="-fsanitize=thread"
    run_env=(LD_PRELOAD="$(gcc -print-file-name=libtsan.so)" TSAN_OPTIONS=halt_on_error=1) ;;
  *) echo "python: KELMORA_PY_SANITIZE is address, thread or unset, not '$sanitize'" >&2; exit 2 ;;
esac
[ -z "$sanitize" ] || targets=("$work/tests/test_lookup.py" "$work/tests/test_differential.py")

echo "python: wheel of python/ against $build${sanitize:+ (extension built with the $sanitize sanitizer)}"
cmake --build "$build" --target kelmora_static >/dev/null
KELMORA_BUILD_DIR=$build "$python" -m pip wheel --quiet --no-build-isolation --no-index \
  --no-deps --wheel-dir "$work/wheels" ./python
wheels=("$work"/wheels/kelmora-*.whl)
[ ${#wheels[@]} -eq 1 ] && [ -f "${wheels[0]}" ] || { echo "python: no wheel was built" >&2; exit 1; }

echo "python: a fresh virtual environment with the wheel installed"
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install --quiet --no-index --no-deps "${wheels[0]}"
# Built files of the in-tree build stay out of the source tree's status.
rm -rf python/build python/kelmora.egg-info

# The tests are copied out so that nothing of python/ is on the interpreter's path.
cp -r python/tests "$work/tests"
cd "$work"
echo "python: pytest (installed package, $(basename "${wheels[0]}"))"
env "${run_env[@]}" KELMORA_LOOKUP="$lookup" "$work/venv/bin/python" -m pytest -p no:cacheprovider \
  -q -W ignore::DeprecationWarning "${targets[@]}" "$@"
