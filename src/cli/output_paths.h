#pragma once

// The places a program writes to, checked before any work starts (the output folder, a report,
// a faces or tracks file), and the temporary files a killed run left there. Plain C++.

#include <string>

namespace gizlova {

// Creates the output folder when missing and checks that files can be created in it.
// Returns the reason it cannot be used, empty when it can.
std::string prepare_batch_output_dir(const std::string& dir);
// The same for the folder a report file goes into.
std::string check_batch_report_path(const std::string& path);
// The problem with writing a file at path ("" when none): file, folder and into name it in the
// messages ("yüz dosyası", "yüz dosyasının klasörü", "yüz dosyasının klasörüne").
std::string check_file_to_write(const std::string& path, const std::string& file, const std::string& folder,
                                const std::string& into);
// The same for the folder a faces file (--faces-out) goes into.
std::string check_batch_faces_path(const std::string& path);

// Removes the temporary files ('.{name}.tmp-{pid}-…') that a process killed while writing left
// in folder: those of a process no longer running on this machine and unchanged for a minute
// (another machine's process writing into a shared folder has written its photo by then).
// Returns how many were removed.
int remove_stale_temporaries(const std::string& folder);

}  // namespace gizlova
