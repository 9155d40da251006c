# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# Shared by preinst, postinst and postrm (pasted in at configure time).
#
# crlink-tools 1.0.0 shipped files under the names of the maker's library:
# /usr/lib/libcrlink.so, /usr/lib/libcrlink.a and /usr/include/libcrlink.h.
# A lab user may since have copied the maker's own files over them.  dpkg
# deletes the files of the installed package that the new one no longer
# ships, changed or not: on an upgrade of crlink-tools, and when a package
# that replaces crlink-tools (crlink-tools-emulated) removes it.  So preinst
# keeps a hard link to each of these files that no longer matches the md5sum
# that the installed crlink-tools recorded for it, and postinst configure
# puts it back: the same inode, so the same bytes, mode, owner and mtime.  A
# file that still matches is the package's own, and goes, as dpkg has it.
# postrm abort-install and abort-upgrade put the links back too (dpkg then
# leaves the files in place, and the spare links are dropped).
#
# dpkg-maintscript-helper does not cover this: it handles conffiles,
# symlinks and directories only, and these are plain files that dpkg does
# not treat as configuration.  All paths honour $DPKG_ROOT (dpkg --root).
# The scripts use only what Essential packages give (dpkg-query, coreutils).

maker_files="usr/lib/libcrlink.so usr/lib/libcrlink.a usr/include/libcrlink.h"

# kept_name PATH: where preinst keeps PATH: beside it, since a hard link
# needs the same file system, under a hidden name that neither ldconfig nor
# a compiler looks at.
kept_name() {
	echo "${DPKG_ROOT:-}/${1%/*}/.${1##*/}.crlink-tools-kept"
}

# keep_maker_files: for each path that the installed crlink-tools lists
# (whatever its version), a hard link to the file there if its md5sum differs.
keep_maker_files() {
	sums=$(dpkg-query --control-show crlink-tools md5sums 2>/dev/null) || return 0
	for path in $maker_files; do
		listed=
		while read -r sum listed_path; do
			if [ "$listed_path" = "$path" ]; then
				listed=$sum
				break
			fi
		done <<EOF
$sums
EOF
		[ -n "$listed" ] || continue
		file="${DPKG_ROOT:-}/$path"
		[ -e "$file" ] || [ -L "$file" ] || continue
		actual=$(md5sum <"$file" 2>/dev/null) || actual=unreadable
		[ "${actual%% *}" = "$listed" ] && continue
		kept=$(kept_name "$path")
		rm -f "$kept"
		ln -P "$file" "$kept"
	done
}

# restore_maker_files: each kept file back under its name, unless a file is
# there: the same one (dpkg left it) drops the spare link, another one is
# left alone and the kept file stays, with a message.
restore_maker_files() {
	for path in $maker_files; do
		kept=$(kept_name "$path")
		[ -e "$kept" ] || [ -L "$kept" ] || continue
		file="${DPKG_ROOT:-}/$path"
		if [ -e "$file" ] || [ -L "$file" ]; then
			if [ "$(stat -c %d:%i "$file")" = "$(stat -c %d:%i "$kept")" ]; then
				rm -f "$kept"
			else
				echo "@CRLINK_PACKAGE_NAME@: /$path is another file now; the one it replaced is kept as $kept" >&2
			fi
		else
			mv -f "$kept" "$file"
			echo "@CRLINK_PACKAGE_NAME@: kept /$path, which differs from the file that crlink-tools installed there"
		fi
	done
}
