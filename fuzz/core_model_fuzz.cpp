// Model-based fuzzing of the core types. The input bytes decode into a sequence of operations
// on two qel::List<int>, one qel::ObjectList<Rec> and a few qel::BaseString<char>; after each
// operation the real object is compared with a small reference model written from the rules
// of the type: a std::vector with a capacity for the lists, the ids each operation must delete
// (in order) for the owning list, and a std::string with an instance id and a buffer size for
// the strings. A mismatch prints one line and aborts.
//
// The model is the second opinion: it states each rule in the plainest way (erase, swap with
// the last, power-of-two capacities), not the way the headers implement it. Each model has its
// own file (Model.h lists them). An operation is one byte that picks the model, then the bytes
// that the model reads for it.
//
// Buffer sizes are read back from AddressSanitizer, so the target needs -fsanitize=address.
#include "Check.h"
#include "Model.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);

    {
        const std::unique_ptr<fuzz::Model> ints = fuzz::NewIntListModel();
        const std::unique_ptr<fuzz::Model> own = fuzz::NewObjectListModel();
        const std::unique_ptr<fuzz::Model> strs = fuzz::NewStringModel();

        while (in.More())
        {
            switch (in.Byte() % 3)
            {
            case 0: ints->Op(in); break;
            case 1: own->Op(in); break;
            default: strs->Op(in); break;
            }
        }

        own->Finish();
    }

    fuzz::g_op = "start";
    return 0;
}
