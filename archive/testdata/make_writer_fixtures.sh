#!/usr/bin/env bash
# Makes the fixtures of archive_tests that come from streaming ZIP writers
# of npm and Go, and from zipalign, in the format that make_fixtures.sh
# describes. Each writer lays its data descriptors out in a way of its own:
#
#   zip_yazl_zip64       yazl, forceZip64Format: 24-byte descriptors after
#                        local headers without a Zip64 field
#   zip_zipjs_nosig      @zip.js/zip.js, dataDescriptorSignature: false:
#                        descriptors without their signature
#   zip_fflate_zipalign  fflate's streaming output through zipalign, which
#                        puts the sizes into the local headers, clears flag
#                        bit 3 and keeps the descriptors
#   zip_go               Go's archive/zip on a stream: 16-byte descriptors
#
# Needs: node and npm (the packages are installed into a temporary
# directory), zipalign (Debian's zipalign), go (golang-go), unzip. Run it
# again to remake these fixtures; the tests themselves never need the
# writers.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ=UTC LC_ALL=C
cd "$work"

mkdir src
printf 'This archive holds a few small files.\r\n' > src/README.TXT
printf 'ZSIFT TEST ARCHIVE - a description of a few lines\r\nfor a file area.\r\n' \
  > src/FILE_ID.DIZ
seq 1 300 > src/NUMS.TXT

npm init -y > /dev/null
npm install --silent --no-audit --no-fund yazl@3 fflate@0.8 @zip.js/zip.js@2 > /dev/null
export NODE_PATH=$work/node_modules

# fixture NAME DOSNAME DESCRIPTION MADE FILE: every member listed by unzip is
# walked, and the walk ends at the central directory.
fixture() {
  local name=$1 dos_name=$2 description=$3 made=$4 file=$5
  {
    echo "# $description"
    echo "# made by: $made"
    echo "# listed by: unzip -Z1 $(basename "$file")"
    echo "name: $dos_name"
    unzip -Z1 "$file" | while IFS= read -r member; do echo "member: $member"; done
    echo "walk: all"
    echo "end: NoHeader"
    echo "data:"
    base64 -w 76 "$file"
  } > "$here/$name.fixture"
}

# The writers' scripts, run in src/ with the output file as their argument.
cat > yazl.js <<'EOF'
const yazl = require("yazl"), fs = require("fs");
const z = new yazl.ZipFile();
const mtime = new Date(Date.UTC(2024, 4, 6, 7, 8, 10));
for (const n of ["README.TXT", "FILE_ID.DIZ", "NUMS.TXT"])
  z.addReadStream(fs.createReadStream(n), n, { mtime, forceZip64Format: true });
z.outputStream.pipe(fs.createWriteStream(process.argv[2]));
z.end();
EOF
cat > zipjs.mjs <<'EOF'
import { createRequire } from "module";
const zip = createRequire(process.env.NODE_PATH + "/")("@zip.js/zip.js");
import fs from "fs";
zip.configure({ useWebWorkers: false });
const writer = new zip.ZipWriter(new zip.Uint8ArrayWriter(), {
  dataDescriptor: true, dataDescriptorSignature: false, extendedTimestamp: false,
  lastModDate: new Date(Date.UTC(2024, 4, 6, 7, 8, 10)) });
for (const n of ["README.TXT", "FILE_ID.DIZ", "NUMS.TXT"])
  await writer.add(n, new zip.Uint8ArrayReader(fs.readFileSync(n)));
fs.writeFileSync(process.argv[2], await writer.close());
EOF
cat > fflate.js <<'EOF'
const { Zip, ZipDeflate } = require("fflate"), fs = require("fs");
const out = fs.createWriteStream(process.argv[2]);
const z = new Zip((err, chunk, final) => { if (err) throw err; out.write(chunk); if (final) out.end(); });
const mtime = new Date(Date.UTC(2024, 4, 6, 7, 8, 10));
for (const n of ["README.TXT", "FILE_ID.DIZ", "NUMS.TXT"]) {
  const f = new ZipDeflate(n, { level: 9 }); f.mtime = mtime; z.add(f); f.push(fs.readFileSync(n), true);
}
z.end();
EOF
cat > gozip.go <<'EOF'
package main

import (
	"archive/zip"
	"os"
	"time"
)

func main() {
	w := zip.NewWriter(os.Stdout)
	for _, name := range []string{"README.TXT", "FILE_ID.DIZ", "NUMS.TXT"} {
		data, _ := os.ReadFile(name)
		f, _ := w.CreateHeader(&zip.FileHeader{Name: name, Method: zip.Deflate,
			Modified: time.Date(2024, 5, 6, 7, 8, 10, 0, time.UTC)})
		f.Write(data)
	}
	w.Close()
}
EOF

made() {
  last_made="$*"
  (cd src && eval "$*")
}

made "node ../yazl.js ../yazl.zip"
fixture zip_yazl_zip64 YAZL64.ZIP \
  "yazl addReadStream with forceZip64Format: flag bit 3, no Zip64 field in the local headers, 24-byte descriptors" \
  "$last_made" yazl.zip

made "node ../zipjs.mjs ../zipjs.zip"
fixture zip_zipjs_nosig ZIPJS.ZIP \
  "@zip.js/zip.js with dataDescriptorSignature false: 12-byte descriptors without their signature" \
  "$last_made" zipjs.zip

made "node ../fflate.js ../fflate.zip && zipalign -f 4 ../fflate.zip ../aligned.zip"
fixture zip_fflate_zipalign ALIGNED.ZIP \
  "fflate's streaming Zip through zipalign: sizes in the local headers, flag bit 3 clear, the signed descriptors kept" \
  "$last_made" aligned.zip

made "go run ../gozip.go | cat > ../go.zip"
fixture zip_go GO.ZIP \
  "Go's archive/zip writing to a stream: flag bit 3, sizes 0 in the local headers, 16-byte descriptors" \
  "$last_made" go.zip

ls "$here"/*.fixture | wc -l
