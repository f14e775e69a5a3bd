// The catalogue's texts as built into the program, for builds without a
// string table. A file of its own: the stub, which loads them from its
// resources, links none of them.
#include "MessageCatalogue.h"
#include "messages.h"

const char* catalogueText(int32_t id) {
    switch (id) {
#define CATALOGUE_CASE(number, text) \
    case number:                     \
        return text;
        QUENDRA_MESSAGES(CATALOGUE_CASE)
#undef CATALOGUE_CASE
    default:
        return nullptr;
    }
}
