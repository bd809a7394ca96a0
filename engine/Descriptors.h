// The process's descriptors at start-up: the three standard ones and the limit on how many
// may be open.
#pragma once

namespace qel
{
    namespace engine
    {
        // Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no socket
        // or pipe the process opens later lands there and receives what is meant for them.
        // False, logged, when one stays closed.
        bool OpenStandardDescriptors();

        // Raises the soft limit on open descriptors to the hard limit, or to the kernel's
        // ceiling when that is lower, lowering the hard limit to that ceiling as well, as the
        // kernel takes no hard limit above it (each client holds one descriptor for its whole
        // transfer); logs the limit in force, or why it cannot be raised.
        void RaiseDescriptorLimit();

        // How many more descriptors can be opened now, counted up to `at_most` (at most 16).
        // Descriptor 0 must be open.
        int FreeDescriptors(int at_most);
    }//namespace engine
}//namespace qel
