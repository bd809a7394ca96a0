// The process entry of a console program on Unix-like systems: the arguments (argument 0
// included) become a string list, then the application's entry runs.
#include <qel/Console.h>

int main(int argc, char **argv)
{
    qel::OSStringList sl;

    for (int i = 0; i < argc; i++)
        sl.Add(qel::OSString(argv[i]));

    qel::ConsoleSystemInitInfo sii;
    qel::ConsoleApplication app(nullptr);

    // The locals go in reverse order: app, then sii, then sl.
    return ConsoleAppMain(sii, app, sl);
}
