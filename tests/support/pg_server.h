// A PostgreSQL 15 server of the tests' own, from Debian's postgresql-15: a new
// cluster in a temporary folder (initdb --auth=trust, superuser "halvane"),
// started with pg_ctl on a private socket folder and a free port, stopped and
// removed at the end. Run as an unprivileged user: as root, the server runs as
// nobody, as PostgreSQL refuses root.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvane::test {

class PgServer {
public:
    struct Options {
        // Also on TCP at 127.0.0.1, where every role but the superuser must give
        // its password (scram-sha-256).
        bool tcp = false;
    };

    // The reason these tests cannot run on this machine (no PostgreSQL 15), or
    // nothing.
    static std::optional<std::string> Unavailable();

    explicit PgServer(Options options);
    PgServer() : PgServer(Options{}) {}
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // Empty when the server runs; else what went wrong (with its log).
    const std::string& Failure() const { return failure_; }

    bool Stop();
    bool Start();

    const std::string& SocketFolder() const { return folder_; }
    int Port() const { return port_; }
    // The superuser's connection string for a database of the cluster.
    std::string Conninfo(const std::string& database = "halvane") const;

    // Runs statements as the superuser in `database`; the rows of the last one,
    // each row's values joined by '|'. Nothing when it failed.
    std::optional<std::vector<std::string>> Query(const std::string& sql,
                                                  const std::string& database = "halvane") const;

private:
    // As the server's user unless `asServer` is false (a copy that keeps owners).
    bool Run(const std::vector<std::string>& argv, std::string* output = nullptr,
             bool asServer = true) const;
    std::string Log() const;

    Options options_;
    std::string folder_;
    std::string data_;
    int port_ = 0;
    bool running_ = false;
    std::string failure_;
};

// A table locked by a session of the superuser's own until destruction, as
// another program's long transaction or slow trigger would hold it. Made when
// the lock is held; Held() says whether it is.
class PgTableLock {
public:
    PgTableLock(const PgServer& server, const std::string& table,
                const std::string& database = "halvane");
    ~PgTableLock();
    PgTableLock(const PgTableLock&) = delete;
    PgTableLock& operator=(const PgTableLock&) = delete;

    bool Held() const { return held_; }

private:
    struct Session;
    std::unique_ptr<Session> session_;
    bool held_ = false;
};

}  // namespace halvane::test
