// The process's descriptors at start-up: the three standard ones and the limit on how many
// may be open.
#pragma once

namespace qel
{
    namespace engine
    {
        // Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no socket
        // or pipe the process opens later lands there and receives what is meant for them.
        // False (logged where it can be) when one stays closed.
        bool OpenStandardDescriptors();

        // Raises the soft limit on open descriptors to the hard limit (each client holds one for
        // its whole transfer) and logs the limit in force, or why it cannot be raised.
        void RaiseDescriptorLimit();

        // True when `count` (at most 16) more descriptors can be opened now.
        bool DescriptorsFree(int count);
    }//namespace engine
}//namespace qel
