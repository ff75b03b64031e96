#!/usr/bin/env bash
# Stops privoxy and its supervisor; harmless when it is not running.
set -eu
. "$(dirname "$0")/launch_agent_common.sh"
run_agentctl unload app.orvel.Orvelpath.http.plist
