// An application entry that records the argument list the process entry hands it, for
// process_entry_test: one line per argument on standard output, "<Length()> null" when c_str()
// is null and "<Length()> text:<the text>" otherwise. It returns 40 + the number of arguments,
// which the process entry returns as the exit status.
#include <qel/Console.h>

#include <cstdio>

QEL_CONSOLE_MAIN(sii, app, args)
{
    (void)sii;
    (void)app;

    for (int i = 0; i < args.GetCount(); i++)
    {
        const qel::OSString &arg = *args.GetDataList()[i];

        if (arg.c_str())
            printf("%d text:%s\n", arg.Length(), arg.c_str());
        else
            printf("%d null\n", arg.Length());
    }

    return 40 + args.GetCount();
}
