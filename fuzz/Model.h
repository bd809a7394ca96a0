// One model of the fuzz target: the real objects of one core type beside a reference model of
// them, made fresh for each input. Op decodes one operation from the input, runs it on both and
// compares them; Finish ends the objects' lives and checks what that leaves.
#pragma once

#include "Input.h"

#include <memory>

namespace fuzz
{
    class Model
    {
    public:

        virtual ~Model() {}

        virtual void Op(Input &in) = 0;
        virtual void Finish() {}
    };

    std::unique_ptr<Model> NewIntListModel();       // IntListModel.cpp
    std::unique_ptr<Model> NewObjectListModel();    // ObjectListModel.cpp
    std::unique_ptr<Model> NewStringModel();        // StringModel.cpp
}//namespace fuzz
