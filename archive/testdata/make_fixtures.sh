#!/usr/bin/env bash
# Makes the archive fixtures of archive_tests with real archivers and writes
# each as a text file NAME.fixture beside this script:
#
#   # what it is, the exact command that made it, the command that listed it
#   name: the DOS name the tests give the file
#   member: NAME           one line per member, as the archiver lists them
#   walk: all | N          how many of them the walk yields before it ends
#   end: REASON            why it ends there: NoHeader (a ZIP's central directory
#                          or end record, or no local header at the start),
#                          EndMarker (an ARC's end marker), EndOfFile
#   data:
#   base64 of the archive
#
# Needs: zip/unzip (Info-ZIP), 7z (p7zip-full), bsdtar (libarchive-tools),
# /usr/bin/python3, jar (a JDK), fastjar, arc. Run it again to remake every
# fixture; the tests themselves never need the archivers.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ=UTC LC_ALL=C
py=/usr/bin/python3
cd "$work"

# The files that go into the archives, with a fixed time of last change.
mkdir -p src/docs/sub src/lower
printf 'This archive holds a few small files.\r\n' > src/README.TXT
printf 'ZSIFT TEST ARCHIVE - a description of a few lines\r\nfor a file area.\r\n' \
  > src/FILE_ID.DIZ
cp src/FILE_ID.DIZ src/docs/FILE_ID.DIZ
cp src/FILE_ID.DIZ src/lower/file_id.diz
seq 1 300 > src/NUMS.TXT
printf 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n' > src/REP.TXT
for i in $(seq 1 150); do
  echo "The quick brown fox jumps over the lazy dog, line $i of the crunch test."
done > src/FOX.TXT
printf 'hello\n' > src/docs/sub/A.TXT
# A stand-in for the program in front of a self-extracting archive.
{ printf 'MZ\x90\x00'; head -c 124 /dev/zero; } > src/STUB.EXE
find src -exec touch -d '2024-05-06 07:08:10' {} +

# fixture NAME DOSNAME WALK END DESCRIPTION MADE LISTED FILE
# The member lines are read from standard input.
fixture() {
  local name=$1 dos_name=$2 walk=$3 end=$4 description=$5 made=$6 listed=$7 file=$8
  {
    echo "# $description"
    echo "# made by: $made"
    echo "# listed by: $listed"
    echo "name: $dos_name"
    while IFS= read -r member; do echo "member: $member"; done
    echo "walk: $walk"
    echo "end: $end"
    echo "data:"
    base64 -w 76 "$file"
  } > "$here/$name.fixture"
}

# Runs a command in src/ and records it as it was typed.
made() {
  last_made="$*"
  (cd src && eval "$*")
}

unzip_list() { unzip -Z1 "src/$1"; }
pylist() {
  "$py" -c "import zipfile, sys; sys.stdout.writelines(n + '\n' for n in zipfile.ZipFile(sys.argv[1]).namelist())" "$1"
}

# ---- Info-ZIP zip
made "zip -q ../deflated.zip README.TXT FILE_ID.DIZ NUMS.TXT"
unzip_list ../deflated.zip | fixture zip_deflated DEFLATED.ZIP all NoHeader \
  "Info-ZIP zip, deflated members" "$last_made" "unzip -Z1 deflated.zip" deflated.zip

made "zip -q -0 ../stored.zip README.TXT FILE_ID.DIZ NUMS.TXT"
unzip_list ../stored.zip | fixture zip_stored STORED.ZIP all NoHeader \
  "Info-ZIP zip, stored members" "$last_made" "unzip -Z1 stored.zip" stored.zip

made "zip -q -r ../folder.zip docs README.TXT"
unzip_list ../folder.zip | fixture zip_folder FOLDER.ZIP all NoHeader \
  "Info-ZIP zip, members in folders (and the folders' own entries)" "$last_made" \
  "unzip -Z1 folder.zip" folder.zip

made "zip -q -j ../lower.zip lower/file_id.diz README.TXT"
unzip_list ../lower.zip | fixture zip_lowercase LOWER.ZIP all NoHeader \
  "Info-ZIP zip, the description stored as file_id.diz in lower case" "$last_made" \
  "unzip -Z1 lower.zip" lower.zip

made "zip -q - README.TXT FILE_ID.DIZ NUMS.TXT | cat > ../pipe.zip"
unzip_list ../pipe.zip | fixture zip_pipe PIPE.ZIP all NoHeader \
  "Info-ZIP zip written to a pipe: sizes 0 in the local headers, data descriptors" \
  "$last_made" "unzip -Z1 pipe.zip" pipe.zip

made "zip -q -fd ../fd.zip README.TXT FILE_ID.DIZ"
unzip_list ../fd.zip | fixture zip_force_descriptors FD.ZIP all NoHeader \
  "Info-ZIP zip -fd: data descriptors on a seekable file" "$last_made" "unzip -Z1 fd.zip" fd.zip

made "zip -q -fz ../zip64.zip README.TXT FILE_ID.DIZ NUMS.TXT"
unzip_list ../zip64.zip | fixture zip_zip64 ZIP64.ZIP all NoHeader \
  "Info-ZIP zip -fz: local sizes 0xFFFFFFFF, the sizes in Zip64 extra fields" "$last_made" \
  "unzip -Z1 zip64.zip" zip64.zip

made "zip -q -fz - README.TXT FILE_ID.DIZ | cat > ../zip64pipe.zip"
# (unzip lists it too, but warns about the Zip64 end record that zip wrote.)
pylist zip64pipe.zip | fixture zip_zip64_pipe Z64PIPE.ZIP all NoHeader \
  "Info-ZIP zip -fz to a pipe: Zip64 fields with size 0 and 24-byte data descriptors" \
  "$last_made" "zipfile.ZipFile.namelist()" zip64pipe.zip

made "zip -q -P secret ../encrypted.zip README.TXT FILE_ID.DIZ"
unzip_list ../encrypted.zip | fixture zip_encrypted ENCRYPT.ZIP all NoHeader \
  "Info-ZIP zip -P: encrypted members, sizes in the local headers and a descriptor after each" \
  "$last_made" "unzip -Z1 encrypted.zip" encrypted.zip

made "zip -q -fz -P secret ../encz64.zip README.TXT FILE_ID.DIZ"
unzip_list ../encz64.zip | fixture zip_encrypted_zip64 ENCZ64.ZIP all NoHeader \
  "Info-ZIP zip -fz -P: Zip64 sizes and a 24-byte descriptor after each member" \
  "$last_made" "unzip -Z1 encz64.zip" encz64.zip

made "zip -q INNER.ZIP FILE_ID.DIZ && zip -q -0 - INNER.ZIP README.TXT | cat > ../outer.zip"
unzip_list ../outer.zip | fixture zip_pipe_inner_archive OUTER.ZIP all NoHeader \
  "A stored archive holding FILE_ID.DIZ inside an archive written to a pipe: the walk must not enter it" \
  "$last_made" "unzip -Z1 outer.zip" outer.zip

made "cat STUB.EXE ../stored.zip > ../sfx.zip && zip -q -A ../sfx.zip"
unzip_list ../sfx.zip | fixture zip_self_extracting SFX.ZIP 0 NoHeader \
  "A self-extracting archive: a program in front of the first local header" "$last_made" \
  "unzip -Z1 sfx.zip" sfx.zip

# The cut falls inside the second member's data: the walk yields the members
# whose header and name lie before the cut, counted from the whole archive's
# central directory, and ends where the seek over that data has passed the
# end of the file.
cut=$("$py" -c '
import zipfile
z = zipfile.ZipFile("deflated.zip")
i = z.infolist()[1]
print(i.header_offset + 30 + len(i.filename.encode()) + len(i.extra) + 5)')
walk=$("$py" -c "
import zipfile
z = zipfile.ZipFile('deflated.zip')
print(sum(1 for i in z.infolist() if i.header_offset + 30 + len(i.orig_filename.encode()) <= $cut))")
made "head -c $cut ../deflated.zip > ../truncated.zip"
unzip_list ../deflated.zip | fixture zip_truncated TRUNC.ZIP "$walk" EndOfFile \
  "zip_deflated cut inside its second member's data" "$last_made" \
  "unzip -Z1 deflated.zip (the whole archive)" truncated.zip

# ---- 7-Zip and bsdtar
made "7z a -tzip -bd -bso0 ../sevenzip.zip README.TXT FILE_ID.DIZ NUMS.TXT"
unzip -Z1 sevenzip.zip > /dev/null
7z l -ba -slt sevenzip.zip | sed -n 's/^Path = //p' | fixture zip_7z SEVENZIP.ZIP all NoHeader \
  "7-Zip, ZIP output" "$last_made" "7z l -ba -slt sevenzip.zip" sevenzip.zip

made "bsdtar --format zip -cf ../bsdtar.zip README.TXT FILE_ID.DIZ NUMS.TXT"
bsdtar -tf bsdtar.zip | fixture zip_bsdtar BSDTAR.ZIP all NoHeader \
  "bsdtar ZIP output: deflated, sizes 0 in the local headers, data descriptors" "$last_made" \
  "bsdtar -tf bsdtar.zip" bsdtar.zip

made "bsdtar --format zip --options zip:compression=store -cf ../bsdstore.zip README.TXT FILE_ID.DIZ"
bsdtar -tf bsdstore.zip | fixture zip_bsdtar_stored BSDSTORE.ZIP all NoHeader \
  "bsdtar ZIP output, stored: flag bit 3 with the sizes in the local headers and a descriptor after each" \
  "$last_made" "bsdtar -tf bsdstore.zip" bsdstore.zip

# ---- Python's zipfile
cat > mkpy.py <<'EOF'
import io, sys, zipfile
class Stream(io.RawIOBase):  # a stream that cannot seek, as a pipe
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
def fill(z):
    z.write("README.TXT")
    z.writestr("FILE_ID.DIZ", open("FILE_ID.DIZ", "rb").read())
    with z.open("BIG.BIN", "w", force_zip64=True) as e:
        e.write(b"y" * 100)
if sys.argv[1] == "file":
    with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as z: fill(z)
elif sys.argv[1] == "stream":
    with open(sys.argv[2], "wb") as f:
        with zipfile.ZipFile(Stream(f), "w", zipfile.ZIP_DEFLATED) as z: fill(z)
elif sys.argv[1] == "noname":
    with zipfile.ZipFile(sys.argv[2], "w") as z:
        with z.open(zipfile.ZipInfo(""), "w") as e: e.write(b"data of a member without a name")
        z.write("FILE_ID.DIZ")
elif sys.argv[1] == "empty":
    zipfile.ZipFile(sys.argv[2], "w").close()
EOF
cp mkpy.py src/

made "/usr/bin/python3 mkpy.py file ../python.zip"
pylist python.zip | fixture zip_python PYTHON.ZIP all NoHeader \
  "Python zipfile on a seekable file (mkpy.py in make_fixtures.sh)" "$last_made" \
  "zipfile.ZipFile.namelist()" python.zip

made "/usr/bin/python3 mkpy.py stream ../pystream.zip"
pylist pystream.zip | fixture zip_python_stream PYSTREAM.ZIP all NoHeader \
  "Python zipfile on a stream that cannot seek: descriptors, a 24-byte one for the Zip64 member" \
  "$last_made" "zipfile.ZipFile.namelist()" pystream.zip

made "/usr/bin/python3 mkpy.py noname ../noname.zip"
pylist noname.zip | fixture zip_empty_name NONAME.ZIP all NoHeader \
  "Python zipfile: a member whose name has length 0" "$last_made" \
  "zipfile.ZipFile.namelist()" noname.zip

made "/usr/bin/python3 mkpy.py empty ../empty.zip"
pylist empty.zip | fixture zip_empty EMPTY.ZIP 0 NoHeader \
  "Python zipfile: an archive without members (the end record alone)" "$last_made" \
  "zipfile.ZipFile.namelist()" empty.zip

# ---- jar
made "jar cf ../jar.jar README.TXT FILE_ID.DIZ"
jar tf jar.jar | fixture zip_jar JAR.ZIP all NoHeader \
  "jar (JDK): compressed entries with data descriptors" "$last_made" "jar tf jar.jar" jar.jar

made "fastjar cf ../fastjar.jar README.TXT FILE_ID.DIZ"
jar tf fastjar.jar | fixture zip_fastjar FASTJAR.ZIP all NoHeader \
  "fastjar" "$last_made" "jar tf fastjar.jar" fastjar.jar

# ---- arc (names stored in the case given; arc keeps members sorted by name)
arc_list() { arc l "$1" | awk '/^ *====/ { n++; next } n == 1 { print $1 }'; }

made "arc a ../methods.arc README.TXT REP.TXT NUMS.TXT FOX.TXT FILE_ID.DIZ > /dev/null"
arc v methods.arc | grep -q Crunched
arc v methods.arc | grep -q Squeezed
arc v methods.arc | grep -q Packed
arc_list methods.arc | fixture arc_methods METHODS.ARC all EndMarker \
  "arc: stored, packed, squeezed and crunched members" "$last_made" "arc l methods.arc" methods.arc

made "arc aq ../squashed.arc FOX.TXT NUMS.TXT > /dev/null"
arc v squashed.arc | grep -q Squashed
arc_list squashed.arc | fixture arc_squashed SQUASHED.ARC all EndMarker \
  "arc aq: squashed members" "$last_made" "arc l squashed.arc" squashed.arc

made "arc as ../stored.arc NUMS.TXT FILE_ID.DIZ > /dev/null"
arc_list stored.arc | fixture arc_stored STORED.ARC all EndMarker \
  "arc as: stored members" "$last_made" "arc l stored.arc" stored.arc

# 0x1A fill after the end marker up to a 128-byte boundary, as a transfer in
# blocks leaves it.
cat > src/pad.py <<'EOF'
import os, sys
with open(sys.argv[1], "ab") as f:
    f.write(b"\x1a" * (-os.path.getsize(sys.argv[1]) % 128))
EOF
made "cp ../methods.arc ../filled.arc && /usr/bin/python3 pad.py ../filled.arc"
arc_list filled.arc | fixture arc_fill FILLED.ARC all EndMarker \
  "arc_methods with 0x1A fill after the end marker up to a 128-byte boundary" "$last_made" \
  "arc l filled.arc" filled.arc

ls "$here"/*.fixture | wc -l
