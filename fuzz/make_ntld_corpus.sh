#!/usr/bin/env bash
# Writes the seed messages of the ntld fuzz target into fuzz/corpus/ntld/.
set -euo pipefail
out="$(dirname "$0")/corpus/ntld"
mkdir -p "$out"

hex_of() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n'; }
be32() { printf '%08x' "$1"; }
pad() { local n=$(( (4 - $1 % 4) % 4 )); printf '%*s' $((n * 2)) '' | tr ' ' 0; }
# entry KEYWORD TYPE HEXDATA
entry() { local len=$(( ${#3} / 2 )); printf '%s%s%s%s%s' "$(hex_of "$1")" "$(hex_of "$2")" "$(be32 $len)" "$3" "$(pad $len)"; }
long() { entry "$1" long "$(be32 "$2")"; }
text() { entry "$1" text "$(hex_of "$2")"; }
# container KEYWORD-HEX TYPE CHILDREN-HEX
container() { printf '%s%s%s%s' "$1" "$(hex_of "$2")" "$(be32 $(( ${#3} / 2 )))" "$3"; }
write() { local hex="$2"; printf "$(printf '%s' "$hex" | sed 's/../\\x&/g')" > "$out/$1"; }

envelope="$(entry whon ctag "$(hex_of ZNrq)")$(long whov 0x6200)$(long code 0x410D)$(long sess 0)"
write request-envelope "$(container "$(hex_of rqst)" APIC "$envelope")"
write request-logon "$(container "$(hex_of rqst)" APIC "$envelope$(text name alice)$(text pass secret)")"
write reply-empty "$(container "$(hex_of rply)" APIC "")"
write reply-values "$(container "$(hex_of rply)" APIC "$(long sess 2)$(text user bob)$(text host box.example)$(entry blob data 00ff10)$(container "$(hex_of nest)" APIC "$(long code 1)")$(long sess 3)")"
write reply-unpadded-last "$(container "$(hex_of rply)" APIC "$(long code 7)$(hex_of name)$(hex_of text)$(be32 5)$(hex_of alice)")"
launch="$(entry prid data "$(printf '%072d' 0)")$(entry idnt data 0102030405060708090a0b0c)$(entry tstm data 0000000000000001)$(text path 'C:\apps\x.exe')$(text name x)$(text orig x)$(long size 0)$(long rmot 0)$(long crdt 0)"
write launch-report "$(container 00000000 lnch "$launch")"
