#include "wire/tests/tshark_capture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

extern char **environ;

static void appendLe32(std::string &out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back((char)(value >> (8 * i)));
    }
}

static void appendBe16(std::string &out, uint32_t value) {
    out.push_back((char)(value >> 8));
    out.push_back((char)value);
}

// Raw IPv4 packets (link type 101); the IPv4 checksum computed, UDP's 0 (none).
std::string pcapOf(const std::vector<std::string> &messages, uint16_t sourcePort, uint16_t destinationPort) {
    std::string file;
    appendLe32(file, 0xa1b2c3d4);
    file += std::string("\x02\x00\x04\x00", 4);  // version 2.4
    appendLe32(file, 0);                         // this zone
    appendLe32(file, 0);                         // sigfigs
    appendLe32(file, 262144);                    // snap length
    appendLe32(file, 101);                       // raw IP
    uint32_t second = 1;
    for (const std::string &message : messages) {
        const uint32_t udpLength = 8 + (uint32_t)message.size();
        const uint32_t ipLength = 20 + udpLength;
        std::string ip;
        ip += std::string("\x45\x00", 2);
        appendBe16(ip, ipLength);
        appendBe16(ip, second);                                    // identification
        ip += std::string("\x40\x00\x40\x11\x00\x00", 6);          // DF, TTL 64, UDP, checksum below
        ip += std::string("\x0a\x00\x00\x09\x0a\x00\x00\x01", 8);  // 10.0.0.9 -> 10.0.0.1
        uint32_t sum = 0;
        for (size_t i = 0; i < 20; i += 2) {
            sum += ((uint32_t)(uint8_t)ip[i] << 8) | (uint8_t)ip[i + 1];
        }
        while (sum >> 16) {
            sum = (sum & 0xffff) + (sum >> 16);
        }
        ip[10] = (char)(~sum >> 8);
        ip[11] = (char)~sum;
        appendBe16(ip, sourcePort);
        appendBe16(ip, destinationPort);
        appendBe16(ip, udpLength);
        appendBe16(ip, 0);
        ip += message;
        appendLe32(file, second++);
        appendLe32(file, 0);
        appendLe32(file, (uint32_t)ip.size());
        appendLe32(file, (uint32_t)ip.size());
        file += ip;
    }
    return file;
}

// Runs tshark (bounded by timeout(1)) with fixed arguments; its standard output, or "" with
// *ok false when it could not run or did not exit 0.
std::string runTshark(const std::vector<std::string> &tsharkArguments, bool *ok) {
    // A peer's unicast port, and the source port of a connected sending socket, are ephemeral;
    // tshark hands a datagram to the dissector registered for either port before it tries the
    // heuristics, and a few ports in the ephemeral range belong to other protocols (44818, 37008,
    // ...): every RTPS message between such ports went missing from a check.
    std::vector<std::string> arguments = {"/usr/bin/timeout", "60", "/usr/bin/tshark", "-o",
                                          "udp.try_heuristic_first:TRUE"};
    arguments.insert(arguments.end(), tsharkArguments.begin(), tsharkArguments.end());
    std::vector<char *> argv;
    for (std::string &argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    int pipeEnds[2];
    *ok = false;
    if (pipe(pipeEnds) != 0) {
        return "";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    std::string output;
    if (spawned == 0) {
        char chunk[4096];
        ssize_t n;
        while ((n = read(pipeEnds[0], chunk, sizeof(chunk))) > 0) {
            output.append(chunk, (size_t)n);
        }
        int status = 0;
        *ok = waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    close(pipeEnds[0]);
    return output;
}
