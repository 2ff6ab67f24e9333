# What every benchmark script begins with, sourced right after its `set -euo pipefail`: the
# repository as the working folder (ROOT), the script's own path (SELF, for its --runs pass),
# the Wine prefix, and BUILD_DIR as an absolute path, all exported for the programs it starts.
SELF=$(realpath "$0")
cd "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/.."
ROOT=$PWD
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine-kivaro-updater}
BUILD_DIR=$(realpath -m "${BUILD_DIR:-build}")
export BUILD_DIR ROOT

# A path of this machine as Wine programs see it.
winpath() { echo "Z:$(echo "$1" | tr / '\\')"; }
