#pragma once
// The properties of local writers and readers.

struct PRESPsWriterProperty;
struct PRESPsReaderProperty;
