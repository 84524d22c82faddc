// SPDX-License-Identifier: BSD-3-Clause
// The files below a folder, for voxunpack-hl --recursive: walked in a stable order (the names
// of each folder sorted byte-wise, a folder entered where its name comes), without following a
// link to a folder, passing over hidden names (".name") and the programs' temporary files, and
// never entering the output folder. Only the names of the folder being read are held, so that
// memory does not grow with the size of the archive.
#pragma once

#include <sys/stat.h>

#include <string>

class FolderWalker {
 public:
  virtual ~FolderWalker() = default;
  // A file (or a link to one) below the folder, named by the folder as given and the names
  // below it ("messages/box/mb1/rec.0.001").
  virtual void file(const std::string& path) = 0;
  // A folder that could not be read, with the errno; the walk goes on.
  virtual void unreadable(const std::string& path, int err) = 0;
};

// Walks `folder`, never entering the folder `skip` (its device and inode; null for none).
void walk_folder(const std::string& folder, const struct stat* skip, FolderWalker& walker);
