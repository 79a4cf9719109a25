# Sourced by the release tests: copy_sources SOURCE DEST copies the project's files (those git
# tracks and new ones it does not ignore, as they are in the working tree; without git,
# everything but build output) into DEST, as a fresh checkout of the same commit would have them.
copy_sources() {
  local source=$1 dest=$2
  mkdir -p "$dest"
  if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$source" && git ls-files -z --cached --others --exclude-standard |
       tar --null --ignore-failed-read -T - -cf - 2>/dev/null) | tar -xf - -C "$dest"
  else
    tar -C "$source" --exclude=./build --exclude=./dist -cf - . | tar -xf - -C "$dest"
  fi
}
