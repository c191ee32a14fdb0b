/*
 * Sets up a throwaway database server by running PostgreSQL's own programs as child processes, and
 * talks to it through libpq. The constructor checks for the programs, makes a folder, copies or
 * creates a cluster, picks a port, starts the server and creates the halvane database. A step that
 * fails for good leaves its reason in failure_ and ends the sequence, so callers look at Failure()
 * first. Query and PgTableLock each open their own connection from Conninfo. The destructor stops
 * the server before it removes the folder.
 */
#include "tests/support/pg_server.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace halvane::test {
namespace {

// Has to be a full path ending in a slash: names are appended directly, and execv does not search
// PATH.
constexpr const char* kBin = "/usr/lib/postgresql/15/bin/";
// nobody and nogroup on Debian: the server's user when the tests run as root.
constexpr uid_t kUnprivileged = 65534;

// A port no one listens on now.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    // With the port left at zero, bind lets the kernel choose one and getsockname reads it back.
    // The result is 0 when either call fails.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// A file that cannot be opened gives an empty string, so callers can add a log to a message
// without checking for it.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::optional<std::string> PgServer::Unavailable() {
    for (const char* program : {"initdb", "pg_ctl", "postgres"}) {
        if (::access((std::string(kBin) + program).c_str(), X_OK) != 0) {
            return std::string("PostgreSQL 15 is not installed (") + kBin + program +
                   " is missing; Debian package postgresql-15): the tests against a real "
                   "history database are skipped.";
        }
    }
    return std::nullopt;
}

PgServer::PgServer(Options options) : options_(options) {
    if (auto missing = Unavailable()) {
        failure_ = *missing;
        return;
    }
    // A relative TMPDIR is passed over, because libpq takes the host for a socket folder when it
    // begins with a slash.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/halvane-pg-XXXXXX";
    // mkdtemp replaces the X's in place, so afterwards the string holds the folder's real name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        failure_ = "no temporary folder";
        return;
    }
    folder_ = pattern;
    data_ = folder_ + "/data";
    // mkdtemp gives access to the owner alone; without the change of owner the server's user could
    // not enter the folder.
    if (::geteuid() == 0 && ::chown(folder_.c_str(), kUnprivileged, kUnprivileged) != 0) {
        failure_ = "cannot give " + folder_ + " to the unprivileged user";
        return;
    }
    // A new cluster is the same every time: the first test makes one and leaves
    // it for the others to copy, which costs a tenth of initdb. It is published
    // by a rename, so a copy is always of a whole cluster.
    const std::string shared = PG_TEMPLATE_FOLDER;
    std::string output;
    // Run without the change of user, as only root can keep the owners of the copied files.
    if (!Run({"/bin/cp", "-a", shared, data_}, &output, false)) {
        // A copy that failed part-way (another user's cluster) is not built on.
        std::error_code ignored;
        // The second copy also needs data_ gone: cp would put the cluster inside an existing
        // folder, as data_/template.
        std::filesystem::remove_all(data_, ignored);
        const std::string made = folder_ + "/template";
        if (!Run({std::string(kBin) + "initdb", "--auth=trust", "--username=halvane",
                  "--encoding=UTF8", "--locale=C", "--no-sync", "-D", made},
                 &output)) {
            failure_ = "initdb failed: " + output;
            return;
        }
        if (!Run({"/bin/cp", "-a", made, data_}, &output, false)) {
            failure_ = "cannot copy the new cluster: " + output;
            return;
        }
        std::filesystem::create_directories(std::filesystem::path(shared).parent_path(), ignored);
        // A failed rename costs only time, since this server runs on its own copy in data_.
        std::filesystem::rename(made, shared, ignored);  // another test's may be there already
    }
    if (options_.tcp) {
        // The first matching line decides, so the superuser's line has to stand before the one
        // that asks all others for a password. Written before Start, as the server reads the file
        // when it starts.
        std::ofstream(data_ + "/pg_hba.conf", std::ios::trunc)
            << "local all all trust\n"
               "host all halvane 127.0.0.1/32 trust\n"
               "host all all 127.0.0.1/32 scram-sha-256\n";
    }
    // Needed without TCP too, because the port is part of the socket file's name.
    port_ = FreePort();
    if (!Start()) return;
    // Sent to the postgres database, which initdb creates, since halvane does not exist yet.
    if (!Query("CREATE DATABASE halvane", "postgres")) failure_ = "CREATE DATABASE failed";
}

PgServer::~PgServer() {
    Stop();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

// Forks, sends the child's output to a file that each call overwrites, and waits for the child to
// end. True only for exit status 0: a signal, a failed change of user (125) and a failed exec
// (127) all count as failure.
bool PgServer::Run(const std::vector<std::string>& argv, std::string* output, bool asServer) const {
    const std::string log = folder_ + "/command.out";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
        const int none = ::open("/dev/null", O_RDONLY);
        ::dup2(none, STDIN_FILENO);
        // The groups go first: once setuid has given up root, the process may no longer change
        // them.
        if (asServer && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivileged) != 0 ||
             ::setuid(kUnprivileged) != 0))
            ::_exit(125);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the arguments by this null pointer.
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (output != nullptr) *output = Slurp(log);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string PgServer::Log() const {
    return Slurp(folder_ + "/server.log");
}

bool PgServer::Start() {
    if (running_) return true;
    // pg_ctl passes these options through a shell, so the quoted '' arrives as an empty address
    // list and turns TCP off. fsync can be off because the cluster is not kept.
    std::string settings =
        "-k " + folder_ + " -p " + std::to_string(port_) +
        " -c fsync=off -c listen_addresses=" + (options_.tcp ? "127.0.0.1" : "''");
    std::string output;
    // With -w, pg_ctl returns once the server accepts connections or the 60 seconds are over, so a
    // query can follow at once.
    running_ = Run({std::string(kBin) + "pg_ctl", "-D", data_, "-l", folder_ + "/server.log", "-w",
                    "-t", "60", "-o", settings, "start"},
                   &output);
    if (!running_) failure_ = "pg_ctl start failed: " + output + "\n" + Log();
    return running_;
}

bool PgServer::Stop() {
    if (!running_) return true;
    // Fast mode ends open sessions instead of waiting for them, so a PgTableLock still held does
    // not block the stop. If pg_ctl fails, running_ stays true and Stop can be tried again.
    running_ = !Run({std::string(kBin) + "pg_ctl", "-D", data_, "-m", "fast", "-w", "stop"});
    return !running_;
}

std::string PgServer::Conninfo(const std::string& database) const {
    // The folder as host selects the Unix socket, even when the server also listens on TCP.
    return "host=" + folder_ + " port=" + std::to_string(port_) +
           " user=halvane dbname=" + database;
}

// Each call has a connection of its own, so settings and temporary tables do not last to the next
// one. NULL reads as an empty string: the values 1, NULL and a give "1||a".
std::optional<std::vector<std::string>> PgServer::Query(const std::string& sql,
                                                        const std::string& database) const {
    PGconn* conn = PQconnectdb(Conninfo(database).c_str());
    std::optional<std::vector<std::string>> rows;
    if (PQstatus(conn) == CONNECTION_OK) {
        PGresult* result = PQexec(conn, sql.c_str());
        const ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
            // A command without rows returns an empty list, which is success, unlike nothing.
            rows.emplace();
            for (int r = 0; r < PQntuples(result); ++r) {
                std::string row;
                for (int c = 0; c < PQnfields(result); ++c)
                    row += (c > 0 ? "|" : "") + std::string(PQgetvalue(result, r, c));
                rows->push_back(std::move(row));
            }
        }
        PQclear(result);
    }
    // Needed after a failed connection too, as libpq allocates the object in either case.
    PQfinish(conn);
    return rows;
}

// Defined here so that the header needs no libpq.
struct PgTableLock::Session {
    struct Finish {
        void operator()(PGconn* conn) const { PQfinish(conn); }
    };
    std::unique_ptr<PGconn, Finish> conn;
};

PgTableLock::PgTableLock(const PgServer& server, const std::string& table,
                         const std::string& database)
    : session_(std::make_unique<Session>()) {
    session_->conn.reset(PQconnectdb(server.Conninfo(database).c_str()));
    if (PQstatus(session_->conn.get()) != CONNECTION_OK) return;
    // The transaction is left open on purpose, as the lock lasts until it ends. PQexec waits while
    // another session holds a conflicting lock, and its result is that of the last statement, LOCK
    // TABLE.
    PGresult* result = PQexec(session_->conn.get(),
                              ("BEGIN; LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE").c_str());
    held_ = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
}

// Defaulted here, where Session is complete, as unique_ptr requires. Closing the connection makes
// the server roll back and release the lock.
PgTableLock::~PgTableLock() = default;

}  // namespace halvane::test
