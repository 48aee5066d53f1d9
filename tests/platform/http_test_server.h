// http_test_server.h: a tiny HTTP/1.1 server on 127.0.0.1 (a free port) for the HTTP client tests. Each accepted
// connection's request (head and body, by its Content-Length) is recorded, then the handler's raw reply bytes are
// written and the connection is closed. A '\x01' in a reply is a pause: the bytes before it go out, the rest only once
// the test calls ResumePaused() (or the server stops), so a test sees a body still coming however slow the machine.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TestHttpServer {
public:
    struct Request {
        std::string head; // request line and headers, up to and without the blank line
        std::string body;
        std::string Header(const std::string& name) const {
            // Case-insensitive lookup of a header's value ("" when absent).
            size_t line = head.find("\r\n");
            while (line != std::string::npos) {
                size_t start = line + 2;
                size_t end = head.find("\r\n", start);
                std::string l = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
                size_t colon = l.find(':');
                if (colon != std::string::npos && colon == name.size()) {
                    bool same = true;
                    for (size_t i = 0; i < colon; ++i)
                        if (std::tolower(static_cast<unsigned char>(l[i])) !=
                            std::tolower(static_cast<unsigned char>(name[i])))
                            same = false;
                    if (same) {
                        size_t v = colon + 1;
                        while (v < l.size() && l[v] == ' ') ++v;
                        return l.substr(v);
                    }
                }
                line = end;
            }
            return "";
        }
        std::string Line() const { return head.substr(0, head.find("\r\n")); }
    };
    using Handler = std::function<std::string(const Request&)>;

    explicit TestHttpServer(Handler handler) : m_handler(std::move(handler)) {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_listen, 16);
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~TestHttpServer() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_resumed.notify_all();
        m_thread.join();
        ::close(m_listen);
    }
    int Port() const { return m_port; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    std::vector<Request> Requests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    // Lets a reply held at its '\x01' (and every later one) go on.
    void ResumePaused() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_resume = true;
        }
        m_resumed.notify_all();
    }

    // A port on 127.0.0.1 where nothing listens (bound once, then released).
    static int ClosedPort() {
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
        ::close(s);
        return ntohs(addr.sin_port);
    }

    static std::string Reply(int status, const std::string& body, const std::string& extraHeaders = "") {
        return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
    }

private:
    void Run() {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int c = ::accept(m_listen, nullptr, nullptr);
            if (c < 0) continue;
            Serve(c);
            ::close(c);
        }
    }
    void Serve(int c) {
        std::string data;
        char buf[4096];
        size_t headEnd = std::string::npos;
        size_t need = 0;
        while (true) {
            if (headEnd == std::string::npos) {
                headEnd = data.find("\r\n\r\n");
                if (headEnd != std::string::npos) {
                    Request probe;
                    probe.head = data.substr(0, headEnd);
                    std::string cl = probe.Header("Content-Length");
                    need = headEnd + 4 + (cl.empty() ? 0 : std::stoul(cl));
                }
            }
            if (headEnd != std::string::npos && data.size() >= need) break;
            // The client may be slow to send on a loaded machine: wait for it as long as the server runs.
            pollfd p{c, POLLIN, 0};
            const int ready = ::poll(&p, 1, 20);
            if (ready < 0 || m_stop) return;
            if (ready == 0) continue;
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            data.append(buf, static_cast<size_t>(n));
        }
        Request r;
        r.head = data.substr(0, headEnd);
        r.body = data.substr(headEnd + 4, need - headEnd - 4);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(r);
        }
        const std::string reply = m_handler(r);
        const size_t pause = reply.find('\x01');
        if (pause == std::string::npos) {
            SendAll(c, reply);
        } else {
            SendAll(c, reply.substr(0, pause));
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_resumed.wait(lock, [this] { return m_resume || m_stop; });
            }
            SendAll(c, reply.substr(pause + 1));
        }
    }
    static void SendAll(int c, const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = ::send(c, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
    }

    Handler m_handler;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_resumed;
    bool m_resume = false;
    std::vector<Request> m_requests;
};
