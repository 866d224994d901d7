# Sourced by scripts/test. Makes a Docker engine answer on the default socket
# (starting dockerd when none does), imports the small local test image made
# from busybox, and runs a local registry on 127.0.0.1 holding that image, so
# that the tests labelled "docker" run for real and the engine never has to
# reach a registry on the network. Whatever it starts is stopped through the
# caller's `cleanup` array.
#
# Exports for the tests:
#   ZEVO_TEST_DOCKER=required    a docker test fails (rather than skips) when
#                                the engine does not answer
#   ZEVO_TEST_IMAGE              local image with busybox in /bin, PATH=/bin
#   ZEVO_TEST_REGISTRY           host:port of the local registry
#   ZEVO_TEST_REGISTRY_IMAGE     the test image in that registry, not present
#                                in the engine until pulled
#   ZEVO_TEST_RUNTIME_IMAGE      a devfile component image in that registry
#   ZEVO_TEST_BOOTSTRAP_IMAGE    the devfile bootstrap image (our supervisor)
#                                in that registry (docker/devfile-images.sh)

docker_state=$build/docker-test
docker_sock=/var/run/docker.sock
mkdir -p "$docker_state"

docker_ping() {
  curl -sf --max-time 3 --unix-socket "$docker_sock" http://localhost/_ping >/dev/null 2>&1
}

# Waits up to $2 seconds for the command $1 to succeed.
docker_wait_for() {
  local deadline=$((SECONDS + $2))
  until eval "$1"; do
    if [ "$SECONDS" -ge "$deadline" ]; then return 1; fi
    sleep 0.2
  done
}

docker_stop_pid() {
  # Stops a process started here: TERM, a bounded wait, then KILL.
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || return 0
  docker_wait_for "! kill -0 $pid 2>/dev/null" 30 || kill -KILL "$pid" 2>/dev/null || true
}

# Whatever the docker tests leave behind (a crashed test cannot clean up) is
# removed at the end; every test object carries the label zevo.test. Then what
# this script started is stopped, the engine last.
docker_pid=""
registry_pid=""
docker_service_stop() {
  if docker_ping; then
    local ids
    ids=$(docker ps -aq --filter label=zevo.test) || true
    [ -z "$ids" ] || docker rm -f $ids >/dev/null 2>&1 || true
    ids=$(docker volume ls -q --filter label=zevo.test) || true
    [ -z "$ids" ] || docker volume rm -f $ids >/dev/null 2>&1 || true
    # Devfile components of the tests ("zevotest-..."), then the supervisor
    # volumes (one per bootstrap image tag) and any bootstrap container left.
    ids=$(docker ps -a --filter label=component --format '{{.ID}} {{.Label "component"}}' |
      awk '$2 ~ /^zevotest-/ {print $1}') || true
    [ -z "$ids" ] || docker rm -f $ids >/dev/null 2>&1 || true
    ids=$(docker volume ls --filter label=component --format '{{.Name}} {{.Label "component"}}' |
      awk '$2 ~ /^zevotest-/ {print $1}') || true
    [ -z "$ids" ] || docker volume rm -f $ids >/dev/null 2>&1 || true
    ids=$(docker ps -aq --filter label=type=supervisord --filter label=name=zevo-supervisord-shared-data) || true
    [ -z "$ids" ] || docker rm -f $ids >/dev/null 2>&1 || true
    ids=$(docker volume ls -q --filter label=type=supervisord --filter label=name=zevo-supervisord-shared-data) || true
    [ -z "$ids" ] || docker volume rm $ids >/dev/null 2>&1 || true
    # The registry's copy that the pull test brought in.
    [ -z "${ZEVO_TEST_REGISTRY_IMAGE:-}" ] || docker rmi "$ZEVO_TEST_REGISTRY_IMAGE" >/dev/null 2>&1 || true
    # The devfile images that pushes pulled from this run's registry: their
    # names hold its port, so no other run uses them once it is gone.
    local image
    for image in "${ZEVO_TEST_RUNTIME_IMAGE:-}" "${ZEVO_TEST_BOOTSTRAP_IMAGE:-}"; do
      [ -z "$image" ] || docker rmi "$image" >/dev/null 2>&1 || true
    done
  fi
  [ -z "$registry_pid" ] || docker_stop_pid "$registry_pid"
  [ -z "$docker_pid" ] || docker_stop_pid "$docker_pid"
}
cleanup+=("docker_service_stop")

if ! docker_ping; then
  echo "services/docker: no engine on $docker_sock, starting dockerd (log: $docker_state/dockerd.log)"
  dockerd >"$docker_state/dockerd.log" 2>&1 &
  docker_pid=$!
  if ! docker_wait_for docker_ping 60; then
    echo "services/docker: dockerd did not answer on $docker_sock within 60s" >&2
    tail -n 30 "$docker_state/dockerd.log" >&2 || true
    exit 1
  fi
fi

export ZEVO_TEST_IMAGE=zevo-test-busybox:1
if ! docker image inspect "$ZEVO_TEST_IMAGE" >/dev/null 2>&1; then
  rootfs=$docker_state/rootfs
  rm -rf "$rootfs"
  mkdir -p "$rootfs/bin" "$rootfs/tmp" "$rootfs/etc" "$rootfs/root"
  cp /bin/busybox "$rootfs/bin/busybox"
  for applet in $("$rootfs/bin/busybox" --list); do
    [ "$applet" = busybox ] || ln -sf busybox "$rootfs/bin/$applet"
  done
  echo 'root:x:0:0:root:/root:/bin/sh' >"$rootfs/etc/passwd"
  echo 'root:x:0:' >"$rootfs/etc/group"
  tar -C "$rootfs" -c . | docker import -c 'ENV PATH=/bin' - "$ZEVO_TEST_IMAGE" >/dev/null
  echo "services/docker: imported $ZEVO_TEST_IMAGE"
fi

# The local registry: its own storage and an ephemeral port on loopback, which
# the engine treats as an insecure (plain HTTP) registry by default.
registry_dir=$docker_state/registry
rm -rf "$registry_dir"
mkdir -p "$registry_dir/storage"
cat >"$registry_dir/config.yml" <<YAML
version: 0.1
log:
  level: info
  accesslog:
    disabled: true
storage:
  filesystem:
    rootdirectory: $registry_dir/storage
  delete:
    enabled: true
http:
  addr: 127.0.0.1:0
YAML
docker-registry serve "$registry_dir/config.yml" >"$registry_dir/registry.log" 2>&1 &
registry_pid=$!
registry_addr() {
  sed -n 's/.*msg="listening on \(127\.0\.0\.1:[0-9]*\)".*/\1/p' "$registry_dir/registry.log" | head -n 1
}
if ! docker_wait_for '[ -n "$(registry_addr)" ]' 30; then
  echo "services/docker: the local registry did not start" >&2
  tail -n 30 "$registry_dir/registry.log" >&2 || true
  exit 1
fi
export ZEVO_TEST_REGISTRY
ZEVO_TEST_REGISTRY=$(registry_addr)
export ZEVO_TEST_REGISTRY_IMAGE=$ZEVO_TEST_REGISTRY/zevo-test-busybox:latest
docker tag "$ZEVO_TEST_IMAGE" "$ZEVO_TEST_REGISTRY_IMAGE"
timeout 120 docker push "$ZEVO_TEST_REGISTRY_IMAGE" >"$registry_dir/push.log" 2>&1 || {
  echo "services/docker: pushing the test image to $ZEVO_TEST_REGISTRY failed" >&2
  cat "$registry_dir/push.log" >&2
  exit 1
}
# Only the registry holds it now: the pull test really pulls.
docker rmi "$ZEVO_TEST_REGISTRY_IMAGE" >/dev/null
# shellcheck source=docker/devfile-images.sh
source "$(dirname "${BASH_SOURCE[0]}")/docker/devfile-images.sh"
export ZEVO_TEST_DOCKER=required
echo "services/docker: engine ready, test image $ZEVO_TEST_IMAGE, registry $ZEVO_TEST_REGISTRY"
echo "services/docker: devfile images $ZEVO_TEST_RUNTIME_IMAGE, $ZEVO_TEST_BOOTSTRAP_IMAGE"
