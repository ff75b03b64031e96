#!/usr/bin/env bash
# Starts the privoxy agent; nothing happens when it runs already.
set -eu
. "$(dirname "$0")/launch_agent_common.sh"
run_agentctl load app.orvel.Orvelpath.http.plist
