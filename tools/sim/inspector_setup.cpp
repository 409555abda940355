// Wiring of the traffic log, record file and inspector for "serve".
#include "inspector_setup.h"

namespace zentro_sim {

bool InspectorSetup::Configure(const std::string* inspect, const std::string& keep,
                               const std::string& record, bool allow_remote,
                               std::string* error) {
  if (inspect != nullptr) {
    if (!ParseInspectAddress(*inspect, &address_, &port_)) {
      *error = "--inspect takes [ADDR:]PORT with a numeric address";
      return false;
    }
    if (!InspectAddressIsLocal(address_) && !allow_remote) {
      *error = "--inspect " + *inspect +
               " would show decrypted traffic, and send callbacks, for anyone who reaches "
               "that address. Leave out the address to serve 127.0.0.1 only, or add "
               "--inspect-allow-remote: every request then needs the access token printed "
               "at start";
      return false;
    }
    wanted_ = true;
  } else if (allow_remote) {
    *error = "--inspect-allow-remote goes with --inspect ADDR:PORT";
    return false;
  }
  if (!keep.empty()) {
    if (keep.size() > 7 || keep.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(keep) == 0) {
      *error = "--inspect-keep takes a count from 1 to 9999999";
      return false;
    }
    keep_ = std::stoul(keep);
  }
  record_ = record;
  return true;
}

bool InspectorSetup::Attach(PlatformSim* sim, std::string* error,
                            std::function<void(const RecordedRequest&)> also) {
  if (!wanted_ && record_.empty()) {
    if (also) sim->SetRequestObserver([also](RecordedRequest r) { also(r); });
    return true;
  }
  log_ = std::make_unique<TrafficLog>(keep_);
  std::string why;
  if (!record_.empty() && !log_->OpenRecordFile(record_, &why)) {
    *error = "refusing the record file " + record_ + ": " + why;
    return false;
  }
  TrafficLog* log = log_.get();
  sim->SetRequestObserver([log, also](RecordedRequest r) {
    if (also) also(r);
    log->AddRequest(std::move(r));
  });
  return true;
}

bool InspectorSetup::StartInspector(const SimSecret& secret, int gateway_port,
                                    std::string* error) {
  if (!wanted_) return true;
  inspector_ = std::make_unique<Inspector>(log_.get(), secret, gateway_port);
  std::string why;
  if (!inspector_->Start(address_, port_, &why)) {
    inspector_.reset();
    *error = "cannot serve the inspector: " + why;
    return false;
  }
  return true;
}

std::string InspectorSetup::AccessLines() const {
  if (!inspector_ || inspector_->AccessToken().empty()) return "";
  return "zentro-sim inspector access token: " + inspector_->AccessToken() +
         " (JSON API: header " + kInspectorTokenHeader + ")\n" +
         "zentro-sim inspector login link (works once): " + inspector_->LoginUrl() + "\n";
}

}  // namespace zentro_sim
