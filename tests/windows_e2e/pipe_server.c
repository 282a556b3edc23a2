/* pipe_server.c - a named-pipe server that takes one client at a time, as a simple Windows
 * logging service does:
 *   pipe_server <pipe name> <ready file> <output file>
 * Creates the pipe with room for a single instance, then creates <ready file>, waits for one
 * client and copies what it writes into <output file> until the client closes its end. Exits 0,
 * or 1 with a message on standard error when a step fails. A client that connects and leaves
 * without writing ends the server with an empty output file, so that any later open of the
 * pipe finds no server. */
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

static int failed(const wchar_t *step)
{
    fwprintf(stderr, L"pipe_server: %ls failed (error %lu)\n", step, GetLastError());
    return 1;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc != 4) {
        fwprintf(stderr, L"usage: pipe_server <pipe name> <ready file> <output file>\n");
        return 1;
    }
    HANDLE pipe = CreateNamedPipeW(argv[1], PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, NULL);
    if (pipe == INVALID_HANDLE_VALUE) return failed(L"CreateNamedPipeW");
    FILE *ready = _wfopen(argv[2], L"wb");
    if (!ready || fclose(ready) != 0) return failed(L"creating the ready file");
    if (!ConnectNamedPipe(pipe, NULL) && GetLastError() != ERROR_PIPE_CONNECTED) return failed(L"ConnectNamedPipe");
    FILE *output = _wfopen(argv[3], L"wb");
    if (!output) return failed(L"creating the output file");
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(pipe, buffer, sizeof buffer, &got, NULL)) {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) break;  /* the client left */
            return failed(L"ReadFile");
        }
        if (fwrite(buffer, 1, got, output) != got) return failed(L"writing the output file");
    }
    if (fclose(output) != 0) return failed(L"closing the output file");
    CloseHandle(pipe);
    return 0;
}
