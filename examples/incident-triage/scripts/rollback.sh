#!/bin/sh
# Rolls the named service back to its previous deploy.
set -eu
service="$1"
deploy rollback --service "$service" --to previous
deploy status --service "$service"
