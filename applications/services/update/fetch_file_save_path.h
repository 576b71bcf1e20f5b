// Where a download may write: pure text, shared by the download sink and its callers.
#pragma once

// Whether a download may write `file_path`: a file below "/ext" or "/bkp" (not "/extra"), with
// no empty, "." or ".." segment and no "\".
bool fetch_file_save_path_allowed(const char* file_path);
