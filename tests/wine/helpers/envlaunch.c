/* envlaunch: starts a Windows program with chosen environment variables, waits for it and
 * exits with its exit status.
 *
 *   envlaunch [-cwd DIR] [-linger MS] [NAME=VALUE ...] -- PROGRAM [ARGS ...]
 * NAME=VALUE sets a variable in the child's environment (NAME= removes it); the rest of
 * the environment is this process's own. Wine computes ProgramFiles, ProgramFiles(x86) and
 * LocalAppData itself for a process started from Unix, but a Windows parent's environment
 * block reaches its child unchanged (a 64-bit child gets ProgramFiles from ProgramW6432,
 * so set both).
 *
 * The child runs in a job object that ends with this process, so killing envlaunch by its
 * Unix process id also ends the Windows program and whatever it started. After the program
 * ends, envlaunch waits up to -linger milliseconds (default 10000) for the processes it
 * started to end too, then ends them with the job. Standard handles
 * are passed on, so the child's log lines arrive on this process's standard error.
 * Prints {"pid":WINDOWS_PID} once the child runs. Exit status 120 means it did not start. */
#include "common.c"

#define MAXVARS 64

static int nameMatches(const WCHAR* entry, const WCHAR* assign) {
    const WCHAR* eq = wcschr(assign + (assign[0] == L'='), L'=');
    size_t n = (size_t)(eq - assign);
    return _wcsnicmp(entry, assign, n) == 0 && entry[n] == L'=';
}

/* Appends one argument to a command line, quoted the way CommandLineToArgvW reads it. */
static void appendArg(WCHAR* cmd, size_t cap, const WCHAR* arg) {
    size_t n = wcslen(cmd);
#define PUT(c)                          \
    do {                                \
        if (n + 1 < cap) cmd[n++] = (c); \
    } while (0)
    if (n) PUT(L' ');
    int quote = !arg[0] || wcspbrk(arg, L" \t\"") != NULL;
    if (quote) PUT(L'"');
    for (const WCHAR* p = arg;; p++) {
        size_t run = 0;
        while (p[run] == L'\\') run++;
        if (p[run] == 0) { /* backslashes before the closing quote are doubled */
            for (size_t k = 0; k < (quote ? run * 2 : run); k++) PUT(L'\\');
            break;
        }
        if (p[run] == L'"') { /* and so are those before a quote, which is escaped */
            for (size_t k = 0; k < run * 2 + 1; k++) PUT(L'\\');
        } else {
            for (size_t k = 0; k < run; k++) PUT(L'\\');
        }
        p += run;
        PUT(*p);
    }
    if (quote) PUT(L'"');
#undef PUT
    cmd[n] = 0;
}

static HANDLE inheritable(DWORD which) {
    HANDLE h = GetStdHandle(which), dup = NULL;
    if (!h || h == INVALID_HANDLE_VALUE) return NULL;
    DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS);
    return dup;
}

int wmain(int argc, WCHAR** argv) {
    outInit();
    const WCHAR* cwd = NULL;
    DWORD linger = 10000;
    const WCHAR* vars[MAXVARS];
    int nvars = 0, i = 1;
    for (; i < argc && wcscmp(argv[i], L"--") != 0; i++) {
        if (wcscmp(argv[i], L"-cwd") == 0 && i + 1 < argc) cwd = argv[++i];
        else if (wcscmp(argv[i], L"-linger") == 0 && i + 1 < argc) linger = wcstoul(argv[++i], NULL, 0);
        else if (wcschr(argv[i] + 1, L'=') && nvars < MAXVARS) vars[nvars++] = argv[i];
    }
    if (i + 1 >= argc) {
        outLine("{\"error\":\"usage: envlaunch [-cwd DIR] [-linger MS] [NAME=VALUE ...] -- PROGRAM [ARGS ...]\"}");
        return 2;
    }
    const WCHAR* program = argv[i + 1];

    static WCHAR cmd[32768];
    cmd[0] = 0;
    for (int k = i + 1; k < argc; k++) appendArg(cmd, 32768, argv[k]);

    /* The environment block: our own variables minus the overridden ones, then the
     * overrides with a value. */
    static WCHAR env[131072];
    size_t n = 0;
    WCHAR* own = GetEnvironmentStringsW();
    for (WCHAR* e = own; *e; e += wcslen(e) + 1) {
        int overridden = 0;
        for (int v = 0; v < nvars; v++) overridden |= nameMatches(e, vars[v]);
        size_t len = wcslen(e) + 1;
        if (!overridden && n + len + 1 < 131072) {
            memcpy(env + n, e, len * sizeof(WCHAR));
            n += len;
        }
    }
    FreeEnvironmentStringsW(own);
    for (int v = 0; v < nvars; v++) {
        const WCHAR* eq = wcschr(vars[v] + 1, L'=');
        size_t len = wcslen(vars[v]) + 1;
        if (eq[1] != 0 && n + len + 1 < 131072) {
            memcpy(env + n, vars[v], len * sizeof(WCHAR));
            n += len;
        }
    }
    env[n] = 0;

    HANDLE job = CreateJobObjectW(NULL, NULL);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION lim;
    ZeroMemory(&lim, sizeof lim);
    lim.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &lim, sizeof lim);

    STARTUPINFOW si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inheritable(STD_INPUT_HANDLE);
    si.hStdOutput = inheritable(STD_OUTPUT_HANDLE);
    si.hStdError = inheritable(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(program, cmd, NULL, NULL, TRUE, CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, env, cwd, &si,
                        &pi)) {
        outLine("{\"error\":\"CreateProcess failed\",\"code\":%lu}", GetLastError());
        return 120;
    }
    AssignProcessToJobObject(job, pi.hProcess);
    ResumeThread(pi.hThread);
    outLine("{\"pid\":%lu}", pi.dwProcessId);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    /* Closing the job ends whatever the child started and left running (a browser, say).
     * Give such processes a moment to do their work first. */
    for (DWORD waited = 0; waited < linger; waited += 50) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION acct;
        if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &acct, sizeof acct, NULL) ||
            acct.ActiveProcesses == 0)
            break;
        Sleep(50);
    }
    return (int)code;
}
