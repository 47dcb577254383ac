#pragma once

// The built-in DTD of the QoS profile document, as the text pieces a parse takes in place of a DTD
// the document does not name. The pieces form one DTD when read in order; neither the array nor the
// texts are ever written (the array is not const only because the reader takes a plain array).
extern const char *DDS_XMLParser_dtdStrings[];
extern const int DDS_XMLParser_dtdStringCount;
