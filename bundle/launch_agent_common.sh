# Sourced by the start, stop and reload scripts: runs the launch-agent runner on an agent's
# property list. agentctl lies in the programs folder beside the bundle (<prefix>/bin/ next to
# <prefix>/share/orvelpath/); ORVELPATH_AGENTCTL names another one.

launch_agents_folder="$HOME/Library/LaunchAgents"
bundle_folder="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
agentctl="${ORVELPATH_AGENTCTL:-$bundle_folder/../../bin/agentctl}"

# run_agentctl load|unload|reload PLIST-NAME
run_agentctl() {
    if [ ! -x "$agentctl" ]; then
        echo "$(basename "$0"): the launch-agent runner $agentctl is missing" >&2
        exit 1
    fi
    exec "$agentctl" "$1" "$launch_agents_folder/$2"
}
