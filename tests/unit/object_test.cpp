/*
 * Checks Object's virtual attribute queries and CheckObjectAttrib against the attrib bits and
 * class numbers, ConsoleFlowObject's update order, and the field layouts, enumeration values and
 * virtual-table slots that closed libraries depend on. The queries table ties each query to the
 * bit that should answer it and to the class number CheckObjectAttrib maps to it. AttribObject
 * writes Object's fields directly, so each case starts from a known attrib. The layout and slot
 * tests only compare addresses, offsets and slot indices; they build nothing.
 */
#include <qel/object/ConsoleFlowObject.h>
#include <qel/object/Object.h>
#include <qel/platform/compiler/Property.h>

#include "support/FieldOrder.h"
#include "support/VtableSlot.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>
#include <vector>

using qel::Object;

namespace
{
    struct AttribObject : Object
    {
        // With allowed left true, only the bits decide. UpdateNeedsTheBitAndThePermission shows
        // that false turns the ocUpdate check off even when oaUpdate is set.
        void Set(qel::uint32 bits, bool allowed = true)
        {
            attrib = bits;
            update_allowed = allowed;
        }
    };

    using Query = bool (Object::*)() const;

    // 1000 lies outside the class numbers the tests walk (-1 to ocEnd + 1, that is -1 to 11), so
    // oc == no_class never matches.
    const int no_class = 1000;

    // One row per virtual query, so the loops below can cross every bit with every query and every
    // class.
    struct QueryCase
    {
        const char *name;
        Query query;
        qel::uint32 bit;        // 0: no bit answers it
        int oc;                 // the ObjectClas that asks it, no_class for none
    };

    // Two rows break the pattern: is_flow has a bit but no class, and is_align has a class but no
    // bit.
    const QueryCase queries[] = {
        {"is_update",     &Object::is_update,     Object::oaUpdate,    Object::ocUpdate},
        {"is_visual",     &Object::is_visual,     Object::oaVisual,    Object::ocVisual},
        {"is_proc_event", &Object::is_proc_event, Object::oaProcEvent, Object::ocProcEvent},
        {"is_flow",       &Object::is_flow,       Object::oaFlow,      no_class},
        {"is_control",    &Object::is_control,    Object::oaControl,   Object::ocControl},
        {"is_res",        &Object::is_res,        Object::oaRes,       Object::ocRes},
        {"is_gui",        &Object::is_gui,        Object::oaGUI,       Object::ocGUI},
        {"is_align",      &Object::is_align,      0,                   Object::ocAlign},
        {"is_radio",      &Object::is_radio,      Object::oaRadio,     Object::ocRadio},
        {"is_key_focus",  &Object::is_key_focus,  Object::oaKeyFocus,  Object::ocKeyFocus},
    };
}//namespace

// Each bit answers exactly its own query, and CheckObjectAttrib exactly the class that asks it.
TEST(ObjectAttrib, EachBitAnswersItsQueryAndClass)
{
    for (const QueryCase &bit_case : queries)
    {
        // is_align's row has no bit; Set(0) would only test an empty object.
        if (!bit_case.bit)
            continue;

        AttribObject obj;
        obj.Set(bit_case.bit);

        // The call through the member pointer dispatches virtually. Comparing the pointers makes
        // exactly one query true per bit.
        for (const QueryCase &q : queries)
            EXPECT_EQ((obj.*q.query)(), q.query == bit_case.query) << "bit " << bit_case.bit << ", " << q.name;

        // The walk also covers ocName (0) and the numbers just outside the range. For oaFlow no oc
        // equals no_class, so every check must be false.
        for (int oc = -1; oc <= Object::ocEnd + 1; ++oc)
            EXPECT_EQ(obj.CheckObjectAttrib(oc), oc == bit_case.oc) << "bit " << bit_case.bit << ", oc " << oc;
    }
}

TEST(ObjectAttrib, UpdateAndKeyFocusTogether)
{
    AttribObject obj;
    // 257 is oaUpdate (1) plus oaKeyFocus (256).
    obj.Set(257);

    for (const QueryCase &q : queries)
        EXPECT_EQ((obj.*q.query)(), q.query == &Object::is_update || q.query == &Object::is_key_focus) << q.name;

    // The answer is exactly true, not the bit's value.
    const bool key_focus = obj.is_key_focus();
    unsigned char raw;
    // memcpy reads the bool's stored byte, which must be 1 rather than some other nonzero value.
    memcpy(&raw, &key_focus, 1);
    EXPECT_EQ(raw, 1);
}

TEST(ObjectAttrib, AlignAndNameAreNeverSet)
{
    AttribObject obj;
    // Even with all 32 bits set, is_align and ocName stay false: no bit answers is_align, and
    // ocName has no query.
    obj.Set(0xffffffffu);

    EXPECT_FALSE(obj.is_align());
    EXPECT_FALSE(obj.CheckObjectAttrib(Object::ocAlign));
    EXPECT_FALSE(obj.CheckObjectAttrib(Object::ocName));
}

TEST(ObjectAttrib, UpdateNeedsTheBitAndThePermission)
{
    struct Case { qel::uint32 bits; bool allowed; bool expected; };
    // All four combinations of the oaUpdate bit and the permission; only both together pass.
    const Case cases[] = {
        {Object::oaUpdate, true,  true},
        {Object::oaUpdate, false, false},
        {0,                true,  false},
        {0,                false, false},
    };

    for (const Case &c : cases)
    {
        AttribObject obj;
        obj.Set(c.bits, c.allowed);
        EXPECT_EQ(obj.CheckObjectAttrib(Object::ocUpdate), c.expected) << c.bits << " " << c.allowed;
    }
}

// CheckObjectAttrib goes through the virtual queries; outside its range it calls none.
TEST(ObjectAttrib, CheckUsesTheOverridesAndNothingOutOfRange)
{
    // Every override counts its call and returns true, since ++calls is never 0. calls is mutable
    // because the queries are const.
    struct Overriding : Object
    {
        mutable int calls = 0;

        bool is_update() const override     { return ++calls; }
        bool is_visual() const override     { return ++calls; }
        bool is_proc_event() const override { return ++calls; }
        bool is_flow() const override       { return ++calls; }
        bool is_control() const override    { return ++calls; }
        bool is_res() const override        { return ++calls; }
        bool is_gui() const override        { return ++calls; }
        bool is_align() const override      { return ++calls; }
        bool is_radio() const override      { return ++calls; }
        bool is_key_focus() const override  { return ++calls; }
    };

    Overriding obj;     // attrib holds no bit

    // Classes 1 to 9 all report true although attrib is empty, which is only possible if
    // CheckObjectAttrib asks the overrides.
    for (int oc = Object::ocControl; oc < Object::ocEnd; ++oc)
        EXPECT_TRUE(obj.CheckObjectAttrib(oc)) << oc;

    // ocEnd - ocControl is 10 - 1 = 9: exactly one query call per class.
    EXPECT_EQ(obj.calls, Object::ocEnd - Object::ocControl);

    // -1, ocName (0), ocEnd (10) and 11 must give false without calling any query; the count below
    // stays at 9.
    for (int oc : {-1, int(Object::ocName), int(Object::ocEnd), Object::ocEnd + 1})
        EXPECT_FALSE(obj.CheckObjectAttrib(oc)) << oc;

    EXPECT_EQ(obj.calls, Object::ocEnd - Object::ocControl);
}

namespace
{
    // Records, in each Update(), how often the control had been stepped before it.
    struct OrderFlow : qel::ConsoleFlowObject
    {
        std::vector<qel::uint64> control_passes_seen;

        // Each entry is the pass count before this Update. So 0 on the first call means Update ran
        // before the control's first step.
        void Update() override { control_passes_seen.push_back(object_control.GetPassCount()); }
        // ControlActive reads as false after this call, so it follows control_active.
        void SetControlActive(bool active) { control_active = active; }
    };
}//namespace

TEST(ConsoleFlowObject, UpdateRunsFirstThenTheControlWhenActive)
{
    OrderFlow flow;

    // A new flow object starts in fosOK with its control active.
    EXPECT_EQ(flow.flow_state, qel::fosOK);
    EXPECT_TRUE(flow.ControlActive);

    flow.UpdateObject();
    flow.UpdateObject();
    // The entries 0 and 1 show that in each UpdateObject, Update runs first and the control is
    // stepped after it.
    EXPECT_EQ(flow.control_passes_seen, (std::vector<qel::uint64>{0, 1}));
    EXPECT_EQ(flow.object_control.GetPassCount(), 2u);

    flow.SetControlActive(false);
    EXPECT_FALSE(flow.ControlActive);

    // With the control inactive, Update still runs (a third entry), but the pass count stays at 2.
    flow.UpdateObject();
    EXPECT_EQ(flow.control_passes_seen.size(), 3u);
    EXPECT_EQ(flow.object_control.GetPassCount(), 2u);
}

// The engine's closed libraries compile against the fields that the system uses, in this
// order; the engine's own fields may stand between them.
TEST(ConsoleFlowObject, FieldOrder)
{
    qel::ConsoleFlowObject flow;

    // FieldsRise checks that the addresses grow in the listed order; other fields may lie between
    // them.
    EXPECT_TRUE(FieldsRise(&flow, {
        {&flow.flow_state, "flow_state"},
        {&flow.object_control, "object_control"},
        {&flow.ControlActive, "ControlActive"},
    }));
}

namespace
{
    // Value is virtual, so binding &Base::Value to a Derived must reach Derived's override.
    struct Base : qel::_Object
    {
        virtual bool Value() const { return false; }
    };

    struct Derived : Base
    {
        bool Value() const override { return true; }
    };
}//namespace

// A property is only read: a write would call a setter that nothing binds.
static_assert(!std::is_assignable<qel::Property<bool> &, bool>::value, "a property cannot be assigned a value");

TEST(EventFunc, VirtualGetterDispatchesToTheOverride)
{
    Derived d;

    qel::Property<bool> prop;
    qelSetPropertyRead(prop, &d, &Base::Value);
    // Reading the property calls the bound getter, so true here comes from Derived::Value.
    EXPECT_TRUE(prop);
    EXPECT_TRUE(!!prop.Get);

    // Unbound: SafeCallEvent calls nothing (a call would go through null pointers).
    qel::EventFunc<bool, bool (qel::_Object::*)() const> unbound;
    // A default-constructed EventFunc tests as unbound.
    EXPECT_TRUE(!unbound);
    // The () is the argument list passed to the call; for an unbound event nothing is called.
    SafeCallEvent(unbound, ());
}

// The engine's closed libraries compile against the layout of the bound getter that the system
// reads: the bound object's union first, then the bound function's.
TEST(EventFunc, FieldOrder)
{
    using E = qel::EventFunc<bool, bool (qel::_Object::*)() const>;
    // offsetof is only defined for standard-layout types, so this check comes before the others.
    static_assert(std::is_standard_layout<E>::value, "offsetof applies");

    static_assert(offsetof(E, vp_this) == offsetof(E, this_pointer), "vp_this and this_pointer share one union");
    static_assert(offsetof(E, vp_func) == offsetof(E, func_pointer), "vp_func and func_pointer share one union");
    static_assert(offsetof(E, vp_func) == offsetof(E, omf), "vp_func and omf share one union");
    static_assert(offsetof(E, vp_this) < offsetof(E, vp_func), "the bound object comes before the bound function");
}

// The same for the property that holds it: a pointer-sized field, then Get, then Set.
TEST(Property, FieldOrder)
{
    using P = qel::Property<bool>;
    static_assert(std::is_standard_layout<P>::value, "offsetof applies");

    // Only owner's size and place are pinned here, not what it holds.
    static_assert(sizeof(P::owner) == sizeof(void *), "the field ahead of Get is pointer-sized");
    static_assert(offsetof(P, owner) < offsetof(P, Get), "owner comes before Get");
    static_assert(offsetof(P, Get) < offsetof(P, Set), "Get comes before Set");
}

// The engine's closed libraries are compiled against these values.
TEST(Object, EnumerationValues)
{
    // The value is compared with the literal the closed libraries were compiled with; the name
    // labels a failure.
    struct Case { const char *name; int value; int literal; };
    const Case cases[] = {
        {"oaUpdate", Object::oaUpdate, 1},
        {"oaVisual", Object::oaVisual, 2},
        {"oaProcEvent", Object::oaProcEvent, 4},
        {"oaFlow", Object::oaFlow, 8},
        {"oaControl", Object::oaControl, 16},
        {"oaRes", Object::oaRes, 32},
        {"oaGUI", Object::oaGUI, 64},
        {"oaRadio", Object::oaRadio, 128},
        {"oaKeyFocus", Object::oaKeyFocus, 256},
        {"ocName", Object::ocName, 0},
        {"ocControl", Object::ocControl, 1},
        {"ocUpdate", Object::ocUpdate, 2},
        {"ocVisual", Object::ocVisual, 3},
        {"ocProcEvent", Object::ocProcEvent, 4},
        {"ocRes", Object::ocRes, 5},
        {"ocGUI", Object::ocGUI, 6},
        {"ocAlign", Object::ocAlign, 7},
        {"ocRadio", Object::ocRadio, 8},
        {"ocKeyFocus", Object::ocKeyFocus, 9},
        {"ocEnd", Object::ocEnd, 10},
        {"fosNotInit", qel::fosNotInit, 0},
        {"fosOK", qel::fosOK, 1},
        {"fosExitNotClear", qel::fosExitNotClear, 2},
        {"fosExitToBack", qel::fosExitToBack, 3},
        {"fosReturn", qel::fosReturn, 4},
        {"fosExit", qel::fosExit, 5},
        {"fosExitFlow", qel::fosExitFlow, 6},
        {"fosExitGame", qel::fosExitGame, 7},
    };

    for (const Case &c : cases)
        EXPECT_EQ(c.value, c.literal) << c.name;

    // The enumeration must keep 4-byte storage; a smaller or larger type would move the fields
    // after flow_state.
    EXPECT_EQ(sizeof(qel::FlowObjectState), 4u);    // flow_state is a 32-bit field
}

#if defined(__GXX_ABI_VERSION)
// The engine's closed libraries call these operations through their slots. Slots 0 and 1 hold
// the destructor's two entries.
TEST(Object, VirtualTableOrder)
{
    using O = Object;
    // Under the Itanium C++ ABI, which __GXX_ABI_VERSION marks, SlotsAre compares each virtual
    // member's slot index with the expected one.
    EXPECT_TRUE(SlotsAre({
        {Slot(&O::SetSuperObject), 2, "SetSuperObject"},
        {Slot(&O::SetEnabled), 3, "SetEnabled"},
        {Slot(&O::is_update), 4, "is_update"},
        {Slot(&O::is_visual), 5, "is_visual"},
        {Slot(&O::is_proc_event), 6, "is_proc_event"},
        {Slot(&O::is_flow), 7, "is_flow"},
        {Slot(&O::is_control), 8, "is_control"},
        {Slot(&O::is_res), 9, "is_res"},
        {Slot(&O::is_gui), 10, "is_gui"},
        {Slot(&O::is_align), 11, "is_align"},
        {Slot(&O::is_radio), 12, "is_radio"},
        {Slot(&O::is_key_focus), 13, "is_key_focus"},
        {Slot(&O::CheckObjectAttrib), 14, "CheckObjectAttrib"},
        {Slot(&O::Destroy), 15, "Destroy"},
    }));
}

// The flow object's table continues Object's, which ends at slot 15.
TEST(ConsoleFlowObject, VirtualTableContinuesObject)
{
    using F = qel::ConsoleFlowObject;
    // Inherited members keep Object's slots (13 and 15), and the flow object's own virtuals start
    // right after them at 16.
    EXPECT_TRUE(SlotsAre({
        {Slot(&F::is_key_focus), 13, "is_key_focus"},
        {Slot(&F::Destroy), 15, "Destroy"},
        {Slot(&F::Update), 16, "Update"},
        {Slot(&F::GetNextObject), 17, "GetNextObject"},
        {Slot(&F::ObjectReturn), 18, "ObjectReturn"},
        {Slot(&F::UpdateObject), 19, "UpdateObject"},
    }));
}
#endif
