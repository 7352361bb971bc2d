// Where the support server is: a plain value, safe on any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace ondrava {

class AgentConfig {
public:
    // Trimmed of whitespace; blank or absent gives defaultApiBase(); one trailing slash removed.
    explicit AgentConfig(std::optional<std::string_view> apiBase = std::nullopt);

    const std::string& apiBase() const { return apiBase_; }

    // apiBase followed by path (which begins with "/"), or absent when that is not a URL with a host.
    std::optional<std::string> url(std::string_view path) const;
    // The session's WebSocket URL carrying token as its only query item; ws, or wss for an https base.
    std::optional<std::string> webSocketURL(std::string_view token) const;

    // The production API origin (a build setting).
    static std::string_view defaultApiBase();
    // Origins whose invite links are accepted, compared as whole strings: the website, then the
    // development server on loopback.
    static const std::array<std::string, 2>& trustedOrigins();

    friend bool operator==(const AgentConfig&, const AgentConfig&) = default;

private:
    std::string apiBase_;
};

}  // namespace ondrava
