// libzip's handles, each given back to the library when its owner goes.
#pragma once

#include <zip.h>

namespace halvane {

struct ArchiveDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct SourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
struct EntryClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

}  // namespace halvane
