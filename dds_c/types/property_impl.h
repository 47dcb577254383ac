#pragma once
// What the property element copies and the property policy's helpers share.

// Stores source into slot, an owned string slot of a property: a string already there that is
// at least as long is reused in place; otherwise source is duplicated and what the slot held is
// freed once the duplicate exists, so a failed allocation leaves the slot as it was. A NULL
// source frees the slot's string and leaves NULL. False only when an allocation failed.
bool DDSProperty_storeString(char **slot, const char *source);
