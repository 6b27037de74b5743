// AcceptEx and GetAcceptExSockaddrs, which Asio calls by name, bound from the system
// folder's mswsock.dll at first use. mswsock is not one of the known DLLs: as an ordinary
// import the loader would take a copy from the executable's own folder first, and a DLL
// planted beside the agent in a downloads folder would run with its rights.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <mswsock.h>

#include <bit>

namespace {

using acceptExFn = BOOL(WINAPI*)(SOCKET, SOCKET, PVOID, DWORD, DWORD, DWORD, LPDWORD,
                                 LPOVERLAPPED);
using sockaddrsFn = VOID(WINAPI*)(PVOID, DWORD, DWORD, DWORD, sockaddr**, LPINT, sockaddr**,
                                  LPINT);

template <typename Fn>
Fn fromMswsock(const char* name) {
    static const HMODULE m = LoadLibraryExW(L"mswsock.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    const FARPROC p = m != nullptr ? GetProcAddress(m, name) : nullptr;
    return p != nullptr ? std::bit_cast<Fn>(p) : nullptr;
}

}  // namespace

extern "C" BOOL WINAPI AcceptEx(SOCKET listener, SOCKET accepted, PVOID buffer, DWORD dataLength,
                                DWORD localLength, DWORD remoteLength, LPDWORD received,
                                LPOVERLAPPED overlapped) {
    static const acceptExFn fn = fromMswsock<acceptExFn>("AcceptEx");
    if (fn == nullptr) {
        WSASetLastError(WSAEOPNOTSUPP);
        return FALSE;
    }
    return fn(listener, accepted, buffer, dataLength, localLength, remoteLength, received,
              overlapped);
}

extern "C" VOID WINAPI GetAcceptExSockaddrs(PVOID buffer, DWORD dataLength, DWORD localLength,
                                            DWORD remoteLength, sockaddr** local,
                                            LPINT localSize, sockaddr** remote,
                                            LPINT remoteSize) {
    static const sockaddrsFn fn = fromMswsock<sockaddrsFn>("GetAcceptExSockaddrs");
    if (fn == nullptr) {
        *local = nullptr;
        *remote = nullptr;
        *localSize = 0;
        *remoteSize = 0;
        return;
    }
    fn(buffer, dataLength, localLength, remoteLength, local, localSize, remote, remoteSize);
}
