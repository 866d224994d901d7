# The two images the devfile Docker tests push components with, built on
# this machine from Debian's busybox-static and pushed to the local registry
# $ZEVO_TEST_REGISTRY (127.0.0.1), from where the adapter pulls them:
#
#   ZEVO_TEST_RUNTIME_IMAGE    a component image: busybox in /bin (and
#                              /usr/bin/cp), PATH=/bin
#   ZEVO_TEST_BOOTSTRAP_IMAGE  the bootstrap image: /usr/bin/cp and the
#                              supervisor tree under /opt/zevo-init/ (bin/
#                              supervisord, bin/busybox, conf/
#                              devfile-supervisor.conf); its tag is a digest of
#                              that tree, so a changed supervisor gets a new
#                              supervisor volume
#
# Sourced by scripts/services/docker.sh, it exports both. Run as a program
# (with ZEVO_TEST_REGISTRY set) it prints them as "NAME=value" lines. Images
# already in the registry are not built again; concurrent runs wait for each
# other.

devfile_images_main() {
  local here registry busybox work tag lock
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  registry=${ZEVO_TEST_REGISTRY:?ZEVO_TEST_REGISTRY names the local registry}
  busybox=${ZEVO_BUSYBOX:-/bin/busybox}
  case $registry in
  127.0.0.1:* | localhost:*) ;;
  *)
    echo "devfile-images: $registry is not a registry on this machine" >&2
    return 1
    ;;
  esac
  tag=$(cat "$here/supervisord" "$here/devfile-supervisor.conf" "$busybox" | sha256sum | cut -c1-12)
  ZEVO_TEST_RUNTIME_IMAGE=$registry/zevo-devfile-runtime:2
  ZEVO_TEST_BOOTSTRAP_IMAGE=$registry/zevo-devfile-bootstrap:$tag
  export ZEVO_TEST_RUNTIME_IMAGE ZEVO_TEST_BOOTSTRAP_IMAGE

  lock=${TMPDIR:-/tmp}/zevo-devfile-images.lock
  (
    flock -w 300 9 || {
      echo "devfile-images: another run holds $lock" >&2
      exit 1
    }
    devfile_images_ensure "$registry" zevo-devfile-runtime 2 runtime &&
      devfile_images_ensure "$registry" zevo-devfile-bootstrap "$tag" bootstrap
  ) 9>"$lock"
}

# Whether the registry holds repository $2 with tag $3.
devfile_images_present() {
  curl -sf --max-time 10 -o /dev/null \
    -H 'Accept: application/vnd.docker.distribution.manifest.v2+json' \
    "http://$1/v2/$2/manifests/$3"
}

# Makes the root file system of image kind $2 in the empty directory $1.
devfile_images_rootfs() {
  local root=$1 kind=$2 applet
  mkdir -p "$root/bin" "$root/tmp" "$root/etc" "$root/root" "$root/usr/bin"
  chmod 1777 "$root/tmp"
  cp "$busybox" "$root/bin/busybox"
  for applet in $("$root/bin/busybox" --list); do
    [ "$applet" = busybox ] || ln -sf busybox "$root/bin/$applet"
  done
  echo 'root:x:0:0:root:/root:/bin/sh' >"$root/etc/passwd"
  echo 'root:x:0:' >"$root/etc/group"
  ln -sf ../../bin/busybox "$root/usr/bin/cp"
  if [ "$kind" = bootstrap ]; then
    mkdir -p "$root/opt/zevo-init/bin" "$root/opt/zevo-init/conf"
    # Copied whole: the tree is copied with "cp -r" into other images.
    cp "$busybox" "$root/opt/zevo-init/bin/busybox"
    install -m 0755 "$here/supervisord" "$root/opt/zevo-init/bin/supervisord"
    install -m 0644 "$here/devfile-supervisor.conf" "$root/opt/zevo-init/conf/devfile-supervisor.conf"
  fi
}

# Builds image kind $4 as $1/$2:$3 and pushes it, unless the registry has it.
# Only the registry keeps it: the adapter's pull brings it into the engine.
devfile_images_ensure() {
  local registry=$1 repo=$2 tag=$3 kind=$4 ref work
  ref=$registry/$repo:$tag
  devfile_images_present "$registry" "$repo" "$tag" && return 0
  work=$(mktemp -d "${TMPDIR:-/tmp}/zevo-devfile-image.XXXXXX")
  devfile_images_rootfs "$work/root" "$kind"
  if ! tar -C "$work/root" -c . | docker import -c 'ENV PATH=/bin' - "$ref" >/dev/null; then
    echo "devfile-images: importing $ref failed" >&2
    rm -rf "$work"
    return 1
  fi
  rm -rf "$work"
  if ! timeout 120 docker push "$ref" >/dev/null; then
    echo "devfile-images: pushing $ref failed" >&2
    return 1
  fi
  docker rmi "$ref" >/dev/null 2>&1 || true
  echo "devfile-images: pushed $ref" >&2
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  devfile_images_main
  echo "ZEVO_TEST_RUNTIME_IMAGE=$ZEVO_TEST_RUNTIME_IMAGE"
  echo "ZEVO_TEST_BOOTSTRAP_IMAGE=$ZEVO_TEST_BOOTSTRAP_IMAGE"
else
  devfile_images_main || exit 1
fi
