// The states of a flow object: the run loop ends once the start object reaches fosExitGame.
#pragma once

namespace qel
{
    enum FlowObjectState
    {
        fosNotInit = 0,
        fosOK,
        fosExitNotClear,
        fosExitToBack,
        fosReturn,
        fosExit,
        fosExitFlow,
        fosExitGame,
    };
}//namespace qel
