// A module carrying a version block in its own section.
#include "test_version_info.h"

[[gnu::section(QV_VERSION_SECTION), gnu::used, gnu::retain]] constexpr auto kVersionBlock =
    qv::win32::BuildVersionBlock<qv_test::kVersionBlockSize>(qv_test::kVersionInfo);

extern "C" __attribute__((visibility("default"))) int QvTestVersioned() { return 1; }
