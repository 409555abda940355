#!/usr/bin/env bash
# Runs the library's main job end to end against local stand-ins.
set -euo pipefail
build=${1:-build}
exec "$build/examples/pack_demo"
