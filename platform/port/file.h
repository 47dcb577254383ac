#pragma once
// Files that log lines are written to.
//
// What callers rely on:
// - QAVPortFile_open opens (creating when missing) the named file for writing, at its end
//   when append is set, else emptied. The file is closed on exec; the mode of a new file
//   is the ordinary one (0666 less the process's umask). The name is used as given.
// - QAVPortFile_write puts the whole text out unbuffered with one system call where the
//   system allows, so lines written by concurrent threads do not interleave inside a
//   line; it may be called by several threads at once on one file.
// - QAVPortFile_close releases the file; the record must not be used afterwards.

#include <cstddef>

struct QAVPortFile;

// NULL on failure, with the error number as the thread's last error.
QAVPortFile *QAVPortFile_open(const char *fileName, bool append);
// true when every byte was written.
bool QAVPortFile_write(QAVPortFile *file, const char *text, size_t length);
// true on success. NULL is ignored (true).
bool QAVPortFile_close(QAVPortFile *file);
