// Linked into every fuzz target: the product's log goes nowhere unless FUZZ_LOG is set. A target
// that meets its error paths on most inputs would otherwise print millions of lines, and the
// printing, not the reading, would be what it measures. A crash is easier to read with the
// layer's own account: run the reproducer again with FUZZ_LOG=1.

#include <cstdlib>
#include <initializer_list>

#include "platform/log/log.h"

namespace {

void FuzzLog_discard(const char *) {}

struct FuzzLogSilence {
    FuzzLogSilence() {
        if (std::getenv("FUZZ_LOG") != nullptr) {
            return;
        }
        QAVLog_setOutputFunction(FuzzLog_discard);
        QAVLog_setPrintOutputFunction(FuzzLog_discard);
        for (QAVLogModuleMask *mask :
             {&QAVLog_g_maskOsapi, &QAVLog_g_maskClock, &QAVLog_g_maskReda, &QAVLog_g_maskAdvlog,
              &QAVLog_g_maskEvent, &QAVLog_g_maskCdr, &QAVLog_g_maskTransport, &QAVLog_g_maskNetio,
              &QAVLog_g_maskMig, &QAVLog_g_maskCommend, &QAVLog_g_maskDisc, &QAVLog_g_maskPres,
              &QAVLog_g_maskDds, &QAVLog_g_maskDatabaseBinding, &QAVLog_g_maskWriterHistory,
              &QAVLog_g_maskXml}) {
            QAVLog_setMask(mask, 0xFFFFFFFF, 0);
        }
    }
};

const FuzzLogSilence g_silence;

}  // namespace
