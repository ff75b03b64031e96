#!/usr/bin/env bash
# Restarts a running ss-local with its current property list and configuration.
set -eu
. "$(dirname "$0")/launch_agent_common.sh"
run_agentctl reload app.orvel.Orvelpath.local.plist
