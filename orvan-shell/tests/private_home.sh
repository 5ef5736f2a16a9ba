# Sourced by the scripts that run the real program under a virtual screen: a home, data,
# config, cache and runtime folder of its own under $work (made by the caller), and an
# update check that stays on this machine.
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/run" ASAN_OPTIONS=detect_leaks=0 NO_AT_BRIDGE=1
export ORVAN_UPDATE_MANIFEST="https://127.0.0.1:9/latest.json"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/db" && chmod 700 "$XDG_RUNTIME_DIR"
unset ORVAN_DATABASE
