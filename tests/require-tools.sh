# shellcheck shell=sh
# Sourced by the check scripts. require_tools TOOL... ends the script with
# status 77 (skipped, for CTest) when a tool is not installed, or with
# status 1 when OMPTRAZAS_REQUIRE_ALL is set, as in CI, where nothing may be
# skipped.
require_tools() {
    for tool in "$@"; do
        command -v "$tool" >/dev/null && continue
        if [ -n "${OMPTRAZAS_REQUIRE_ALL:-}" ]; then
            echo "$tool not found" >&2
            exit 1
        fi
        echo "$tool not found: skipped"
        exit 77
    done
}
