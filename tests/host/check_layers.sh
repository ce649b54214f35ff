#!/bin/sh
# Checks the host's layers by their includes. Below the platform glue
# (host/gtk/, host/windows/) no file includes GTK, GDK or WebKit, and each
# layer includes only itself and the layers below it:
#   base  <-  services  <-  core  <-  gtk, windows
# Prints every include that breaks a rule, with its file and line, and
# fails when there is one.
#   check_layers.sh HOST_DIR
set -u
host=${1:?usage: check_layers.sh HOST_DIR}
for d in base services core; do
  [ -d "$host/$d" ] || { echo "$host has no $d/"; exit 2; }
done

# $1: a folder of the host ("" for its top); $2: the folders its files may
# include from. One line per include that breaks a rule.
check() {
  find "$host/${1:-.}" -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' \) | sort | while read -r f; do
    awk -v file="${f#"$host"/}" -v allowed=" $2 " '
      /^[ \t]*#[ \t]*include[ \t]*</ {
        if ($0 ~ /<(gtk|gdk|gdk-pixbuf|gdkx|webkit2|webkit|webkitgtk|jsc|JavaScriptCore|wpe)\//)
          printf "%s:%d: %s: GTK and WebKit belong in host/gtk/\n", file, FNR, $0
        next
      }
      /^[ \t]*#[ \t]*include[ \t]*"/ {
        target = $0
        sub(/^[^"]*"/, "", target); sub(/".*$/, "", target)
        layer = (index(target, "/") ? substr(target, 1, index(target, "/") - 1) : "")
        if (target != "app.h" && index(allowed, " " layer " ") == 0)
          printf "%s:%d: %s: may include only from:%s\n", file, FNR, $0, allowed
      }' "$f"
  done
}

problems=$(check base "base"; check services "base services"; check core "base services core"; check "" "")
if [ -n "$problems" ]; then
  printf '%s\n' "$problems"
  exit 1
fi
echo "base, services and core include no GTK or WebKit, and nothing from a layer above them"
