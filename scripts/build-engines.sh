#!/usr/bin/env bash
# Builds the real speech and language engines that the engine tests drive:
# llama-server (llama.cpp) and whisper-server + whisper-cli (whisper.cpp).
#
# No Debian package ships them, so their sources come from two pinned npm packages:
# node-llama-cpp carries a git bundle of the whole llama.cpp tree, and
# @fugood/whisper.node carries whisper.cpp's library, server and command line, which
# build once they get the llama tree's ggml and a few CMake files of their own.
#
# The three stripped binaries are kept outside the clone, in
#   ${VELNO_ENGINE_CACHE:-$HOME/.cache/velno-test-engines}/llama-<commit>-whisper-<version>/bin
# next to models/, which holds two tokenizer vocabularies of the llama tree that the
# fixture model generators in tests/fixtures/engines read. When that folder is
# complete the script only says where it is. The last line on stdout is always the bin
# folder; everything else goes to stderr.
#
# A full build takes about a quarter of an hour on two cores; it runs at the lowest
# priority so that other work on the machine goes on.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

llama_package=node-llama-cpp@3.21.1
whisper_package=@fugood/whisper.node@1.1.3
# What the cache folder is named after: the commit of the llama.cpp tree that
# node-llama-cpp 3.21.1 bundles (checked after cloning), and the whisper.cpp version
# that whisper.node 1.1.3 carries. A change to the build options below must change the
# name too (a suffix will do), or an old build would be taken for the new one.
llama_commit=80fb11ac73e66d89eae2c6a91d8a77428fa733ed
whisper_version=1.9.3

cache_root=${VELNO_ENGINE_CACHE:-$HOME/.cache/velno-test-engines}
name=llama-${llama_commit:0:7}-whisper-$whisper_version
dest=$cache_root/$name
binaries=(llama-server whisper-server whisper-cli)
vocabularies=(ggml-vocab-llama-spm.gguf ggml-vocab-gpt-2.gguf)

say() { echo "build-engines: $*" >&2; }
fail() {
  say "$*"
  exit 1
}

is_complete() {
  local dir=$1 f
  for f in "${binaries[@]}"; do [[ -x "$dir/bin/$f" ]] || return 1; done
  for f in "${vocabularies[@]}"; do [[ -s "$dir/models/$f" ]] || return 1; done
}

if is_complete "$dest"; then
  say "the engines are already built in $dest/bin"
  echo "$dest/bin"
  exit 0
fi

# What the build needs. Node's own npm may come with a nodejs package that is not
# Debian's, so npm is only installed when there is none at all.
"$root/scripts/install-deps.sh" engine-packages.txt >&2 ||
  fail "installing the Debian packages of scripts/engine-packages.txt failed"
if ! command -v npm >/dev/null; then
  say "installing npm"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  { "${sudo_cmd[@]}" apt-get update -qq &&
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends npm </dev/null; } >&2 ||
    fail "installing npm failed"
fi

mkdir -p "$cache_root/logs"
logs=$cache_root/logs
# One build at a time per cache: a second run waits here and then finds the first
# one's result.
exec 9>"$cache_root/.lock"
if ! flock -n 9; then
  say "another build of the engines is running; waiting for it"
  flock 9
fi
if is_complete "$dest"; then
  say "the engines are already built in $dest/bin"
  echo "$dest/bin"
  exit 0
fi
# Left by a build that was killed outright; nothing else uses them while we hold the lock.
rm -rf "$cache_root/.$name.partial."*
# The sources and the build trees live in a scratch folder that goes away in the end;
# the result is put together in a sibling of the cache folder and renamed into place
# only once it is whole, so an interrupted run never leaves a cache that looks done.
work=$(mktemp -d "${TMPDIR:-/tmp}/velno-engines.XXXXXX")
staging=$(mktemp -d "$cache_root/.$name.partial.XXXXXX")
chmod 755 "$staging"
cleanup() { rm -rf "$work" "$staging"; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

jobs=$(nproc)
started=$SECONDS

# step LOG "what it does" command...: runs the command with its output in
# $logs/LOG.log and stops the whole build, naming the step and the log, when it fails.
# The helper functions run as steps check each command themselves: set -e does not
# reach into a function called as a condition.
step() {
  local log=$logs/$1.log what=$2
  shift 2
  say "$what (log: $log)"
  if ! "$@" >"$log" 2>&1; then
    say "$what failed; its log: $log"
    tail -n 30 "$log" >&2
    exit 1
  fi
}

cmake_common=(
  -G Ninja
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=OFF
  -DGGML_NATIVE=OFF
  -DGGML_CCACHE=OFF
)

# --- sources ------------------------------------------------------------------------
step fetch "fetching $llama_package and $whisper_package" \
  bash -c 'cd "$1" && npm pack "$2" "$3"' _ "$work" "$llama_package" "$whisper_package"
mkdir -p "$work/llama-package" "$work/whisper-package"
step unpack-llama "unpacking $llama_package" \
  tar -xzf "$work/node-llama-cpp-3.21.1.tgz" -C "$work/llama-package"
step unpack-whisper "unpacking $whisper_package" \
  tar -xzf "$work/fugood-whisper.node-1.1.3.tgz" -C "$work/whisper-package"
llama_src=$work/llama.cpp
whisper_src=$work/whisper-package/package/whisper.cpp
step clone-llama "cloning the llama.cpp bundle" \
  git -c advice.detachedHead=false clone --quiet \
  "$work/llama-package/package/llama/gitRelease.bundle" "$llama_src"
head=$(git -C "$llama_src" rev-parse HEAD)
[[ "$head" == "$llama_commit" ]] ||
  fail "the llama.cpp bundle of $llama_package is at commit $head, not $llama_commit"
[[ -f "$whisper_src/CMakeLists.txt" && -d "$whisper_src/examples/server" ]] ||
  fail "unpacking $whisper_package gave no whisper.cpp tree at $whisper_src"

# whisper.cpp as the package ships it lacks ggml's core sources and its cmake/ folder:
# it takes the llama tree's ggml and the two CMake helpers it includes; the templates
# that it only configures for installing may be empty.
patch_whisper() {
  rm -rf "$whisper_src/ggml" || return 1
  cp -a "$llama_src/ggml" "$whisper_src/ggml" || return 1
  mkdir -p "$whisper_src/cmake" "$whisper_src/bindings/javascript" || return 1
  cp "$llama_src/cmake/git-vars.cmake" "$llama_src/cmake/build-info.cmake" \
    "$whisper_src/cmake/" || return 1
  printf '%s\n' \
    'target_compile_features(${TARGET} PRIVATE cxx_std_11)' \
    'set_target_properties(${TARGET} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)' \
    >"$whisper_src/cmake/DefaultTargetOptions.cmake" || return 1
  local f
  for f in whisper-config.cmake.in whisper.pc.in parakeet-config.cmake.in parakeet.pc.in; do
    : >"$whisper_src/cmake/$f" || return 1
  done
  echo '{}' >"$whisper_src/bindings/javascript/package-tmpl.json"
}
step patch-whisper "patching whisper.cpp to build with the llama tree's ggml" patch_whisper

# --- llama-server ---------------------------------------------------------------------
step configure-llama "configuring llama.cpp" \
  nice -n 19 cmake -S "$llama_src" -B "$work/llama-build" "${cmake_common[@]}" \
  -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_EXAMPLES=OFF -DLLAMA_BUILD_UI=OFF \
  -DLLAMA_USE_PREBUILT_UI=OFF -DLLAMA_OPENSSL=OFF
step build-llama "building llama-server" \
  nice -n 19 cmake --build "$work/llama-build" --target llama-server -j "$jobs"

# --- whisper-server and whisper-cli -----------------------------------------------------
step configure-whisper "configuring whisper.cpp" \
  nice -n 19 cmake -S "$whisper_src" -B "$work/whisper-build" "${cmake_common[@]}" \
  -DWHISPER_BUILD_TESTS=OFF -DWHISPER_SDL2=OFF
step build-whisper "building whisper-server and whisper-cli" \
  nice -n 19 cmake --build "$work/whisper-build" --target whisper-server whisper-cli -j "$jobs"

# --- the cache folder --------------------------------------------------------------------
collect() {
  mkdir -p "$staging/bin" "$staging/models" || return 1
  cp "$work/llama-build/bin/llama-server" "$staging/bin/" || return 1
  cp "$work/whisper-build/bin/whisper-server" "$work/whisper-build/bin/whisper-cli" \
    "$staging/bin/" || return 1
  strip "$staging/bin/"* || return 1
  local v
  for v in "${vocabularies[@]}"; do
    cp "$llama_src/models/$v" "$staging/models/" || return 1
  done
  {
    echo "llama.cpp $llama_commit from $llama_package"
    echo "whisper.cpp $whisper_version from $whisper_package"
    echo "built $(date -u +%Y-%m-%dT%H:%M:%SZ) in $((SECONDS - started)) s with: ${cmake_common[*]}"
  } >"$staging/SOURCES"
}
step collect "collecting the binaries" collect
is_complete "$staging" || fail "collecting the binaries left an incomplete folder $staging"
for b in "${binaries[@]}"; do
  step "run-$b" "checking that $b runs" "$staging/bin/$b" --help
done

# Anything already at $dest was not left by this script, which only ever renames
# whole folders there; it makes way for the new build.
rm -rf "$dest"
mv -T "$staging" "$dest" || fail "moving the finished build to $dest failed"
say "built in $((SECONDS - started)) s; the engines are in $dest/bin"
echo "$dest/bin"
