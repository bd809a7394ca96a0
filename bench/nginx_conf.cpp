// Writes the configuration of the benchmark's mature-server anchor: nginx's stream module
// answering every connection with `return` of a file's exact bytes, one worker process.
//
// nginx reads a configuration token into a 4 KiB buffer, so a larger file cannot be one
// `return` string. It is cut into pieces of at most kPiece bytes once quoted, each the constant
// value of a `map` variable, and `return` joins them ("$p0$p1..."); a constant map value is not
// copied, so the per-connection cost is the one copy into the answer that `return` makes anyway.
// The joined names must fit one token too, which bounds the file at roughly 1.5 MiB.
// Inside the quoted strings '\' and '"' are escaped, and '$' (which would start a variable) is
// written as ${pol_dollar}, a `geo` variable whose value is the bare character. A zero byte
// cannot be written at all: such a file is refused.
//
// Two servers share the worker: PORT answers at once; PREREAD_PORT first reads what the client
// sends (the policy request) through the preread phase, so that closing does not find unread
// bytes and reset the connection. Clients that send nothing must use PORT: preread would wait
// for them until its timeout.
//
// usage: nginx_conf FILE DIR PORT PREREAD_PORT BACKLOG > nginx.conf    (DIR: pid and error log)

#include "load_file.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
    const size_t kToken = 3500;         // stays under nginx's 4 KiB token buffer
    const size_t kPiece = 3000;         // quoted length of one piece, at most

    // The quoted form of one byte inside an nginx string.
    std::string Escape(char c)
    {
        if (c == '$')
            return "${pol_dollar}";
        if (c == '\\' || c == '"')
            return std::string(1, '\\') + c;
        return std::string(1, c);
    }

    // Cuts the file into quoted pieces of at most kPiece characters each.
    std::vector<std::string> Pieces(const std::vector<char> &data)
    {
        std::vector<std::string> pieces(1, "\"");
        for (char c : data)
        {
            std::string e = Escape(c);
            if (pieces.back().size() + e.size() + 1 > kPiece)
            {
                pieces.back() += '"';
                pieces.push_back("\"");
            }
            pieces.back() += e;
        }
        pieces.back() += '"';
        return pieces;
    }
}//namespace

int main(int argc, char **argv)
{
    if (argc != 6 || atoi(argv[3]) <= 0 || atoi(argv[4]) <= 0 || atoi(argv[5]) <= 0)
    {
        fprintf(stderr, "usage: nginx_conf FILE DIR PORT PREREAD_PORT BACKLOG > nginx.conf\n");
        return 2;
    }
    const std::string dir = argv[2];

    std::vector<char> data;
    if (!bench::LoadFile(argv[1], data) || data.empty())
    {
        fprintf(stderr, "[error] cannot read %s, or it is empty\n", argv[1]);
        return 2;
    }
    for (char c : data)
        if (c == '\0')
        {
            fprintf(stderr, "[error] %s holds a zero byte, which an nginx string cannot carry\n", argv[1]);
            return 1;
        }

    printf("daemon off;\n"
           "master_process on;\n"
           "worker_processes 1;\n"
           "pid %s/nginx.pid;\n"
           "error_log %s/error.log warn;\n"
           "load_module /usr/lib/nginx/modules/ngx_stream_module.so;\n"
           "events { worker_connections 8192; }\n"
           "stream {\n"
           "    variables_hash_max_size 8192;\n"
           "    geo $pol_dollar { default \"$\"; }\n",
           dir.c_str(), dir.c_str());

    std::vector<std::string> pieces = Pieces(data);
    std::string joined;
    if (pieces.size() == 1)
        joined = pieces[0];
    else
    {
        for (size_t k = 0; k < pieces.size(); ++k)
        {
            printf("    map $server_port $p%zu { default %s; }\n", k, pieces[k].c_str());
            joined += "$p" + std::to_string(k);
        }
        joined = "\"" + joined + "\"";
    }
    if (joined.size() > kToken)
    {
        fprintf(stderr, "[error] %s is too large for nginx's return (%zu pieces)\n", argv[1], pieces.size());
        return 1;
    }

    printf("    server {\n"
           "        listen 127.0.0.1:%s backlog=%s;\n"
           "        return %s;\n"
           "    }\n"
           "    server {\n"
           "        listen 127.0.0.1:%s backlog=%s;\n"
           "        ssl_preread on;\n"
           "        preread_timeout 5s;\n"
           "        return %s;\n"
           "    }\n"
           "}\n",
           argv[3], argv[5], joined.c_str(), argv[4], argv[5], joined.c_str());
    return 0;
}
