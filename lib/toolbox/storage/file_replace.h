// Whole-file writes that a power cut cannot break: the new content is written to a temporary
// file beside the old one and takes its name by renames, so at every moment one complete content,
// the old or the new, can be found again. For settings and state files, written whole.
//
// The files of `path` ("<path>" stands for the whole path, "/data/settings.json" for instance):
//   "<path>"      the file itself;
//   "<path>.tmp"  the new content while it is being written;
//   "<path>.old"  the old content while the new one takes its name.
//
// A replace (file_replace_write) runs these steps, each a whole request to the storage service:
//   1. write "<path>.tmp" (created anew) and close it;
//   2. when "<path>" exists, rename it to "<path>.old";
//   3. rename "<path>.tmp" to "<path>";
//   4. remove "<path>.old".
// No step removes the only complete content: the renames never land on an existing file (which
// the storage service would remove first), and the old content is removed only once the new one
// holds the name.
//
// Recovery (file_replace_recover), for whatever a cut left, by what exists:
//   - "<path>" exists: it is complete (the old content before step 2, the new one after step 3);
//     a leftover "<path>.tmp" (cut during or after step 1) and "<path>.old" (cut before step 4)
//     are removed.
//   - "<path>" is missing and "<path>.old" exists (cut between steps 2 and 3): "<path>.old" is
//     renamed back to "<path>", the old content, and "<path>.tmp" is removed.
//   - both are missing: a "<path>.tmp" is an unfinished first write and is removed; the file does
//     not exist.
// Every recovery step leaves a state the same rules recover, so a cut during the recovery is
// recovered at the next one. A cut inside a rename can leave both names on the one file (the FAT
// library writes the new entry before it removes the old one): the rules above then remove the
// name that is a leftover, and the library keeps the clusters for the name that stays. A file whose
// state cannot be checked (a stat fails otherwise than with FSE_NOT_EXIST) is left as it is.
//
// Readers call file_replace_recover before they open "<path>"; file_replace_write recovers first
// itself. Null arguments are a broken invariant.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <storage.h>

typedef enum : uint8_t {
    FileReplaceOk = 0,
    // Nothing was written: the files of the path could not be checked or recovered, "<path>" is
    // a folder, or the temporary file could not be created.
    FileReplaceOpenFailed = 1,
    // The temporary file could not be written whole or closed (a full volume, a disk error); it
    // is removed and "<path>" keeps its old content.
    FileReplaceWriteFailed = 2,
    // A rename failed; "<path>" keeps (or has back) its old content.
    FileReplaceSwapFailed = 3,
} FileReplaceResult;

// Brings the files of `path` back to a single complete "<path>" (or none) after a replace that
// was cut short, by the rules above. False when a check or a step failed; the files are then left
// in a state that a later recovery still handles.
bool file_replace_recover(Storage* storage, const char* path);

// Replaces the content of the file `path` with the `size` bytes of `data` (null only when `size`
// is 0), creating the file when it is missing.
FileReplaceResult file_replace_write(Storage* storage, const char* path, const void* data,
                                     size_t size);
