// Attribute queries of qel::Object; this text stands inside the class's declaration.
// Each query answers true or false only, never the bit's value.

    virtual bool is_update() const      { return attrib & oaUpdate; }
    virtual bool is_visual() const      { return attrib & oaVisual; }
    virtual bool is_proc_event() const  { return attrib & oaProcEvent; }
    virtual bool is_flow() const        { return attrib & oaFlow; }
    virtual bool is_control() const     { return attrib & oaControl; }
    virtual bool is_res() const         { return attrib & oaRes; }
    virtual bool is_gui() const         { return attrib & oaGUI; }
    virtual bool is_align() const       { return false; }
    virtual bool is_radio() const       { return attrib & oaRadio; }
    virtual bool is_key_focus() const   { return attrib & oaKeyFocus; }

    // Answers the attribute test that `oc` (an ObjectClas) names, through the virtual queries.
    // ocName lies outside the tested range and is false, like every value below ocControl.
    virtual bool CheckObjectAttrib(int oc) const
    {
        if (oc < ocControl || oc >= ocEnd)
            return false;

        switch (oc)
        {
            case ocControl:     return is_control();
            case ocUpdate:      return is_update() && update_allowed;
            case ocVisual:      return is_visual();
            case ocProcEvent:   return is_proc_event();
            case ocRes:         return is_res();
            case ocGUI:         return is_gui();
            case ocAlign:       return is_align();
            case ocRadio:       return is_radio();
            case ocKeyFocus:    return is_key_focus();
            default:            return false;
        }
    }
