#!/usr/bin/env bash
# `cmake --install` of a build into a prefix of its own: the runner and the tool in bin/ (they run: --version, --help),
# their manual pages (groff reads them without a warning, and the runner's names every option its --help lists), the
# desktop entry (desktop-file-validate passes, when it is installed), the game file's MIME type and the icon.
#   install_check.sh <build dir> <work dir>
set -u
build=$1 prefix=$2/install_check
rm -rf "$prefix"
status=0
fail() { echo "FAIL: $*"; status=1; }
cmake --install "$build" --prefix "$prefix" > "$2/install_check.log" 2>&1 || { cat "$2/install_check.log"; exit 1; }
for f in bin/quarvelin bin/qvtool; do
  [ -x "$prefix/$f" ] || fail "$f is not installed as a program"
done
for f in share/man/man6/quarvelin.6 share/man/man1/qvtool.1 share/applications/quarvelin.desktop \
         share/icons/hicolor/scalable/apps/quarvelin.svg share/mime/packages/quarvelin.xml; do
  [ -s "$prefix/$f" ] || fail "$f is not installed"
done
"$prefix/bin/quarvelin" --version | grep -Eq '^quarvelin [0-9]+\.[0-9]+\.[0-9]+$' || fail "the installed runner's --version"
"$prefix/bin/qvtool" --help | grep -q '^usage: qvtool build' || fail "the installed tool's --help"
version=$("$prefix/bin/quarvelin" --version | cut -d' ' -f2)
grep -q "\"quarvelin $version\"" "$prefix/share/man/man6/quarvelin.6" || fail "the manual page is not of version $version"
if command -v groff > /dev/null; then
  for page in share/man/man6/quarvelin.6 share/man/man1/qvtool.1; do
    warnings=$(groff -man -ww -z "$prefix/$page" 2>&1)
    [ -z "$warnings" ] || fail "groff warns of $page: $warnings"
  done
fi
# Every option of the usage is in the manual page.
for option in $("$prefix/bin/quarvelin" --help | sed -n 's/^  \(-[A-Za-z]*\).*/\1/p'); do
  grep -q "^\.BI\? \"\?${option//-/\\\\-}\( \|\"\|$\)" "$prefix/share/man/man6/quarvelin.6" ||
    fail "the manual page does not describe $option"
done
grep -q '^Exec=quarvelin -game %f$' "$prefix/share/applications/quarvelin.desktop" || fail "the desktop entry's Exec"
grep -q '^MimeType=.*application/x-quarvelin-game;' "$prefix/share/applications/quarvelin.desktop" ||
  fail "the desktop entry does not open the game file type"
grep -q 'type="application/x-quarvelin-game"' "$prefix/share/mime/packages/quarvelin.xml" || fail "the MIME type"
if command -v desktop-file-validate > /dev/null; then
  out=$(desktop-file-validate "$prefix/share/applications/quarvelin.desktop" 2>&1) || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate: $out"
else
  echo "install_check: desktop-file-validate is not installed (scripts/deps.sh --test installs it): not run"
fi
if command -v xmllint > /dev/null; then
  xmllint --noout "$prefix/share/icons/hicolor/scalable/apps/quarvelin.svg" "$prefix/share/mime/packages/quarvelin.xml" ||
    fail "the icon or the MIME type is not well-formed XML"
fi
[ $status -eq 0 ] && echo "install_check: ok"
exit $status
