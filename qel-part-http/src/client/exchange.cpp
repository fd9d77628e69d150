/*
 * Carries one HTTP request from dispatch to the end of its body, handing the response to a
 * completion callback or a polling future. Transport events, timers, hook answers and readers all
 * change one shared exchange under its lock; calls to transfer handles, hooks and wakers are
 * queued as actions and run once the lock is released. A followed redirect or a credentials answer
 * restarts the exchange under a higher transfer number, so late events of the replaced transfer
 * are dropped. The phase moves from Waiting to Delivered to Finished, or from Waiting straight to
 * Finished, and nothing leaves Finished.
 */
#include "exchange.hpp"

#include "delivery_burst.hpp"

#include "qel_part_http/client/codec.hpp"
#include "text_util.hpp"

#include "qel_async/timer.hpp"
#include "qel_base/thread_slot.hpp"

#include <algorithm>

namespace qel_part_http::client {

using Lock = std::unique_lock<std::mutex>;
using ExchangePtr = std::shared_ptr<Exchange>;

// `head_to_future` reads the member `completion`, since the parameter has been moved from by then.
// Members are initialised in the order the class declares them, so `completion` must stay declared
// before `head_to_future`.
Exchange::Exchange(std::shared_ptr<const ExchangeOptions> options_, HttpRequest request_, Completion completion_)
    : options(std::move(options_))
    , request(std::move(request_))
    , completion(std::move(completion_))
    , head_to_future(!completion)
{ }

// Runs the actions stored in place first, then the overflow in `m_more`, and destroys them all
// only at the end, so a handle or exchange that an action captured lives until the whole list has
// run. An action must not add to the list that is running it.
void Actions::run()
{
    for (size_t i = 0; i < m_count; ++i)
        (*slot(i))();
    for (auto& action : m_more)
        action();
    clear();
}

void Actions::clear()
{
    // The slots are raw storage, so each action is destroyed by hand. Resetting the count
    // afterwards keeps a second clear from destroying the same slots again.
    for (size_t i = 0; i < m_count; ++i)
        std::destroy_at(slot(i));
    m_count = 0;
    m_more.clear();
}

// Drops every entry where both key and realm are equal; an entry without a realm goes only when
// the given realm is absent too. It takes no lock, so the caller must hold the cache's.
void forget_credentials(
    std::vector<CredentialEntry>& entries, std::string_view key, const std::optional<std::string>& realm)
{
    std::erase_if(entries, [&](const CredentialEntry& entry) { return entry.key == key && entry.realm == realm; });
}

namespace {

// Only queues the cancel, to keep the timer service from being entered under the exchange's lock.
// A timer that expires before the action runs does no harm: its question is already gone, or the
// exchange is already finished.
void stop_timer(uint64_t id, Actions& actions)
{
    actions.push_back([id] { qel_async::timer_cancel(id); });
}

// Releases a handle outside the lock: its destructor belongs to the transport.
void release_transfer(Exchange& exchange, Actions& actions, bool cancel)
{
    if (!exchange.transfer)
        return;
    // The action owns the handle even when `cancel` is false; the exchange's reference then goes
    // away when the action list is cleared.
    actions.push_back([handle = std::move(exchange.transfer), cancel] {
        if (cancel)
            handle->cancel();
    });
    exchange.transfer = nullptr;
}

// Credit reaches the transport in one of three ways. With a handle it is granted by an action;
// before `start_transfer` has returned a handle it adds up in `queued_credit`, which
// `start_prepared_transfer` passes on; after the transfer has ended it is dropped.
void grant_chunks(Exchange& exchange, uint32_t n, Actions& actions)
{
    if (exchange.transfer) {
        actions.push_back([handle = exchange.transfer, n] { handle->grant_credit(n); });
    } else if (!exchange.transfer_ended) {
        exchange.queued_credit += n;
    }
}

// Keeps the transport at most four chunks ahead of the reader: queued chunks plus unspent credit. A transport that
// still holds credit is running, and a grant only joins its queue, so it is topped up at every chunk taken and never
// runs dry while the reader keeps up; one whose credit is spent may be paused, and each grant would wake it, so it is
// refilled only once half the window is free and a resume reads at least two chunks.
void top_up_credit(Exchange& exchange, Actions& actions)
{
    // Once the end is recorded or taken no further chunk is wanted, so no credit is given.
    if (exchange.body_end || exchange.body_end_taken)
        return;
    uint32_t queued = uint32_t(std::min<size_t>(exchange.chunk_queue.size(), credit_window));
    uint32_t ahead = queued + exchange.credit;
    // With a window of 4: no chunk queued and credit 3 gives 3 ahead, so 1 more is granted; 3
    // queued and no credit is also 3 ahead, but the transport may be paused and gets nothing; 1
    // queued and no credit gets 3. Either branch implies that `ahead` is below the window, so the
    // unsigned subtraction cannot wrap.
    if (ahead <= credit_window / 2 || (exchange.credit > 0 && ahead < credit_window)) {
        grant_chunks(exchange, credit_window - (queued + exchange.credit), actions);
        exchange.credit = credit_window - queued;
    }
}

// Takes the waker kept in `slot` under the exchange's lock and wakes it outside.
void wake_kept(Exchange& exchange, std::optional<qel::Waker> Exchange::*slot)
{
    std::optional<qel::Waker> waker;
    {
        Lock lock(exchange.lock);
        // Emptying the slot under the lock means that of two queued wakes only the first finds a
        // waker; the second does nothing.
        waker = std::exchange(exchange.*slot, std::nullopt);
    }
    if (waker)
        waker->wake();
}

// A reader woken inside a transport's burst is woken when the burst hands over what it holds, once for every chunk
// that arrived until then: its waker is taken with the first one, so the chunks after it wake nobody.
void wake_reader(const ExchangePtr& self, Actions& actions)
{
    // A sink is served by pumping the body into it, a polling reader by its waker. With neither,
    // the chunk or end just stays in the exchange until the next poll or sink installation finds
    // it.
    if (self->body_sink) {
        actions.push_back([self] { wake_after_burst([self] { pump_body_to_sink(self); }); });
    } else if (self->body_waker) {
        // The waker waits in the exchange, so that neither call carries it and neither takes memory.
        self->waking_reader = std::move(self->body_waker);
        // A moved-from optional still counts as holding a value. Without the reset the next chunk
        // would pass the test above again and overwrite `waking_reader` with an empty waker.
        self->body_waker.reset();
        actions.push_back([self] { wake_after_burst([self] { wake_kept(*self, &Exchange::waking_reader); }); });
    }
}

// Wakes a response future that polled before its head or error came, once the transport's burst has handed over the
// rest; one that has not polled yet finds the result when it does.
void wake_head_future(const ExchangePtr& self, Actions& actions)
{
    // The waker stays in its slot until the action runs. If the future polls first and takes its
    // result, it empties the slot and the queued wake finds nothing to do.
    if (self->head_waker)
        actions.push_back([self] { wake_after_burst([self] { wake_kept(*self, &Exchange::head_waker); }); });
}

// The first end recorded wins: a failure or timeout that comes after the body's normal end does
// not replace it, nor does anything once the reader has taken the end.
void mark_body_end(const ExchangePtr& self, std::variant<BodyEnd, HttpError> item, Actions& actions)
{
    if (!self->body_end && !self->body_end_taken)
        self->body_end = std::move(item);
    wake_reader(self, actions);
}

// Lets go of the transfer, open questions and timers. It leaves the phase to the caller and does
// not touch queued chunks. A question whose timer is still being armed has no id here;
// `arm_question_timer` then finds the question gone and cancels the timer itself.
void close_exchange(Exchange& exchange, Actions& actions)
{
    release_transfer(exchange, actions, true);
    exchange.control_queue.clear();
    exchange.queued_credit = 0;
    for (auto& question : exchange.questions) {
        if (question.timer)
            stop_timer(*question.timer, actions);
    }
    exchange.questions.clear();
    if (exchange.total_timer) {
        stop_timer(*exchange.total_timer, actions);
        exchange.total_timer.reset();
    }
}

// Reports a failure to whoever is waiting at this stage; the caller holds the lock. Before the
// response it goes to the completion or the future, and the exchange ends. In Finished it is
// ignored, so whichever of a timeout, a cancel and a transport failure comes first decides the
// outcome.
void fail_exchange(const ExchangePtr& self, HttpError error, Actions& actions)
{
    switch (self->phase) {
    case Phase::Waiting: {
        self->phase = Phase::Finished;
        close_exchange(*self, actions);
        if (self->completion) {
            actions.push_back([completion = std::move(self->completion), error = std::move(error)]() mutable {
                completion(std::unexpected(std::move(error)));
            });
            self->completion = nullptr;
        } else if (self->head_to_future && !self->head_error) {
            self->head_error = std::move(error);
            wake_head_future(self, actions);
        }
        break;
    }
    // The caller already has the response, so the error becomes the last item of the body, behind
    // the chunks already queued. The phase stays Delivered until the reader takes that item, and
    // only then does the exchange close.
    case Phase::Delivered:
        release_transfer(*self, actions, true);
        mark_body_end(self, std::move(error), actions);
        break;
    case Phase::Finished:
        break;
    }
}

// Hands the head left by `deliver_response` to the completion, unless the exchange was cancelled meanwhile.
void complete_with_head(const ExchangePtr& self)
{
    // Both are taken under the lock and used outside it, because the completion is the caller's
    // code and may call back into this exchange, for instance to install a sink.
    Completion completion;
    std::optional<ResponseHead> head;
    {
        Lock lock(self->lock);
        completion = std::move(self->completion);
        self->completion = nullptr;
        head = std::exchange(self->delivered_head, std::nullopt);
    }
    if (completion && head) {
        completion(HttpResponse {
            head->status, std::move(head->headers), std::move(head->url), head->content_length, BodyStream(self) });
    }
}

// Makes the response visible to the caller, with the lock held. It may run long after the head
// arrived, when a hook has declined a redirect or credentials; chunks received in the meantime are
// still queued and become the start of the body.
void deliver_response(const ExchangePtr& self, ResponseHead head, Actions& actions)
{
    self->phase = Phase::Delivered;
    self->content_length = head.content_length;
    if (self->completion && !self->delivered_head) {
        // The head waits in the exchange until the call, which then carries only the exchange and takes no memory.
        self->delivered_head = std::move(head);
        actions.push_back([self] { complete_with_head(self); });
    } else if (self->head_to_future && !self->delivered_head) {
        self->delivered_head = std::move(head);
        wake_head_future(self, actions);
    }
    // Without head credit this is the transport's first grant: nothing queued and no credit means
    // the full window. With head credit the window is already counted, so only what was used up is
    // considered.
    top_up_credit(*self, actions);
    // The transfer can end while a question still holds the response. The Ended event records no
    // body end in that case, so it is recorded here; otherwise the reader would wait forever.
    if (self->transfer_ended) {
        if (!self->body_end && !self->body_end_taken)
            self->body_end = BodyEnd {};
        wake_reader(self, actions);
    }
}

// Starts over with another request while keeping the exchange, its completion and its total time
// limit. Everything that belongs to the old transfer is reset, including body chunks of the
// response that is being replaced. The caller must have checked that the exchange is not finished.
void restart_exchange(const ExchangePtr& self, HttpRequest request, Actions& actions)
{
    release_transfer(*self, actions, true);
    // Events still on their way from the old transfer carry the old number, and
    // `handle_transport_event` drops them.
    self->transfer_number += 1;
    // If this stayed set, `start_prepared_transfer` would take the new transfer for one that has
    // already ended and would not keep its handle.
    self->transfer_ended = false;
    self->control_queue.clear();
    self->queued_credit = 0;
    self->chunk_queue.clear();
    self->credit = 0;
    self->bytes_received = 0;
    self->body_end.reset();
    self->request = std::move(request);
    self->phase = Phase::Waiting;
    // Queued after the cancel from `release_transfer`, so the old transfer is told to stop before
    // the new one starts.
    actions.push_back([self] { start_exchange_transfer(self); });
}

// A transport may ask a question before `start_transfer` has returned its handle. The answer then
// waits in `control_queue` and is sent as soon as the handle is known; after the transfer has
// ended there is nobody left to answer.
void answer_transport(Exchange& exchange, uint64_t token, TransportDecision decision, Actions& actions)
{
    if (exchange.transfer) {
        actions.push_back([handle = exchange.transfer, token, decision = std::move(decision)]() mutable {
            handle->answer(token, std::move(decision));
        });
    } else if (!exchange.transfer_ended) {
        exchange.control_queue.push_back([token, decision = std::move(decision)](TransferHandle& handle) mutable {
            handle.answer(token, std::move(decision));
        });
    }
}

// Questions are known by number and not by position, because erasing one moves the others in the
// vector. Numbers are not reused within an exchange, so a late answer cannot hit a newer question.
uint64_t add_question(Exchange& exchange, Question question)
{
    question.number = exchange.next_question_number++;
    uint64_t number = question.number;
    exchange.questions.push_back(std::move(question));
    return number;
}

void arm_question_timer(const ExchangePtr& self, uint64_t number)
{
    // The weak pointer keeps a pending timer from holding a dropped exchange in memory until the
    // timeout.
    std::weak_ptr<Exchange> weak = self;
    auto expire = [weak, number] {
        if (auto exchange = weak.lock())
            answer_question(exchange, number, answer::NoAnswer {});
    };
    if (self->options->clock) {
        // The transport's clock cannot cancel; an expiry for a closed question finds nothing to answer.
        self->options->clock->schedule(self->options->question_timeout, std::move(expire));
        return;
    }
    // The timer is scheduled without the lock because its expiry takes that lock. The question may
    // therefore be closed before the id is stored; the search below finds out, and the timer is
    // then cancelled here as nobody else knows its id.
    uint64_t id = qel_async::timer_schedule(self->options->question_timeout, std::move(expire));
    Lock lock(self->lock);
    auto open = std::ranges::find_if(self->questions, [&](const Question& q) { return q.number == number; });
    if (open != self->questions.end()) {
        open->timer = id;
        return;
    }
    lock.unlock();
    qel_async::timer_cancel(id);
}

// Queues the question to a hook: its timer is armed first, then the hook asked with a responder.
template<typename Hook, typename Payload>
void ask_hook(const ExchangePtr& self, Hook hook, Payload payload, uint64_t number, Actions& actions)
{
    // Both calls run after the exchange's lock is released, since `answer_question` takes it and a
    // hook may answer before it returns. Hook and payload are owned by the action, so they outlive
    // the event that caused the question.
    actions.push_back([self, hook = std::move(hook), payload = std::move(payload), number] {
        arm_question_timer(self, number);
        hook(payload, QuestionResponder(self, number));
    });
}

// Remembers credentials only once a response shows that they were accepted: a 401 or 407 throws
// them away, any other status stores them.
void cache_used_credentials(Exchange& exchange, uint16_t status)
{
    auto used = std::exchange(exchange.used_credentials, std::nullopt);
    if (!used || status == 401 || status == 407)
        return;
    auto& cache = *exchange.options->credential_cache;
    // The cache's lock is taken while the exchange's lock is held. Code that holds the cache's
    // lock must therefore not go on to lock an exchange.
    std::lock_guard guard(cache.lock);
    // Removing the old entry first keeps one answer per key and realm; the lookup stops at the
    // first match and would otherwise keep finding the older one.
    forget_credentials(cache.entries, used->key, used->realm);
    cache.entries.push_back({ std::move(used->key), std::move(used->realm), std::move(used->answer) });
}

// Turns an answer from the cache or the hook into a repeated request. Cancel fails the exchange, a
// token or a user and password restarts it, and any other answer, such as none before the timeout,
// hands the held 401 or 407 to the caller.
void answer_credentials(const ExchangePtr& self, const Challenge& challenge, const CredentialsRequest& request,
    const qel_url::Url& url, const QuestionAnswer& answer, ResponseHead response, Actions& actions)
{
    if (std::holds_alternative<answer::Cancel>(answer)) {
        fail_exchange(self, HttpError::cancelled(), actions);
        return;
    }
    std::optional<std::string> value;
    if (auto* bearer = std::get_if<answer::BearerToken>(&answer)) {
        value = "Bearer " + bearer->token;
    } else if (auto* credentials = std::get_if<answer::Credentials>(&answer)) {
        // Digest ties the value to the method, the address and a new client nonce, so it is
        // computed for each attempt and the cache keeps the user and password instead of the
        // header. Every other scheme given a user and password gets the basic form.
        if (challenge.scheme.kind == SchemeKind::Digest) {
            std::string uri = digest_uri(url);
            std::string nonce = make_client_nonce();
            value = digest_authorization(
                challenge, { credentials->user, credentials->password, method_text(self->request.method), uri, nonce });
        } else {
            value = basic_authorization(credentials->user, credentials->password);
        }
    }
    if (!value) {
        deliver_response(self, std::move(response), actions);
        return;
    }
    std::string_view name = request.proxy ? "Proxy-Authorization" : "Authorization";
    HttpRequest next = self->request;
    // The request may still carry the value that was just refused; taking it out first leaves a
    // single header of this name.
    remove_headers_named(next.headers, name);
    next.headers.emplace_back(std::string(name), std::move(*value));
    self->auth_attempts += 1;
    // Kept until a later response reaches `cache_used_credentials`, which decides whether these go
    // into the cache.
    self->used_credentials = UsedCredentials { url.origin(), request.realm, answer };
    restart_exchange(self, std::move(next), actions);
}

// Answers a 401 or 407 from the cache or through the credentials hook; false when it leaves the response alone.
bool challenge_for_response(const ExchangePtr& self, ResponseHead& response, const qel_url::Url& url, Actions& actions)
{
    std::string_view header = response.status == 401 ? "www-authenticate" : "proxy-authenticate";
    std::vector<Challenge> challenges;
    // A response may spread its challenges over several headers of the same name, so they are all
    // collected before one is chosen.
    for (const auto& [name, value] : response.headers) {
        if (header_name_equals(name, header))
            parse_challenges(value, challenges);
    }
    auto chosen = choose_challenge(std::move(challenges), self->options->capabilities.has(Capability::BearerOnlyAuth));
    if (!chosen)
        return false;
    CredentialsRequest request { url.href(), url.host_string().value_or(""), credentials_port(url),
        chosen->param("realm"), chosen->scheme, self->auth_attempts, response.status == 407 };

    // The cache is tried only for the first challenge. If a cached answer is refused, the next
    // response arrives with `auth_attempts` at 1 and goes to the hook, so stale credentials are
    // not sent again and again.
    if (self->auth_attempts == 0) {
        std::optional<QuestionAnswer> cached;
        {
            auto& cache = *self->options->credential_cache;
            std::lock_guard guard(cache.lock);
            std::string key = url.origin();
            for (const auto& entry : cache.entries) {
                if (entry.key == key && entry.realm == request.realm) {
                    // Copied out, because the entry may be changed by another exchange once the
                    // cache's lock is released.
                    cached = entry.answer;
                    break;
                }
            }
        }
        if (cached) {
            answer_credentials(self, *chosen, request, url, *cached, std::move(response), actions);
            return true;
        }
    }
    if (self->options->credentials_hook) {
        // The response moves into the question and stays there until the answer. The caller must
        // not use its head after a true result, whereas a false result leaves it intact to be
        // delivered.
        uint64_t number
            = add_question(*self, Question { CredentialsQuestionData { std::move(response), *chosen, url, request } });
        ask_hook(self, self->options->credentials_hook, std::move(request), number, actions);
        return true;
    }
    return false;
}

// Decides on a server certificate. Without a pin for the host, the trust hook or the transport's
// default decides. With pins, a matching key is trusted at once if the transport has verified the
// chain and otherwise goes to the hook or the default; no match is rejected without asking.
void answer_server_trust(const ExchangePtr& self, ServerTrustQuestion question, Actions& actions)
{
    std::string host = ascii_lowercase(question.host);
    std::vector<const CertificatePin*> pins;
    for (const auto& pin : self->options->certificate_pins) {
        if (pin_matches_host(pin.host_pattern, host))
            pins.push_back(&pin);
    }
    auto ask_or_default = [&] {
        if (self->options->trust_hook) {
            // The `false` marks a trust question, so that `answer_question` reads the answer as
            // trust or distrust and not as credentials.
            uint64_t number = add_question(*self, Question { TransportQuestionData { question.token, false } });
            ask_hook(self, self->options->trust_hook,
                TrustQuestion { question.host, question.certificates, question.note, question.verified }, number,
                actions);
        } else {
            answer_transport(*self, question.token, decision::UseDefault {}, actions);
        }
    };
    if (pins.empty()) {
        ask_or_default();
        return;
    }
    std::vector<std::array<uint8_t, 32>> digests;
    for (const auto& certificate : question.certificates) {
        // A certificate that yields no digest is skipped. If none yields one, no pin can match and
        // the connection is rejected.
        if (auto digest = spki_digest(certificate))
            digests.push_back(*digest);
    }
    for (const CertificatePin* pin : pins) {
        // A pin without a digest matches nothing but still counts as a pin for its host, so a host
        // that has only such pins is rejected.
        if (pin->spki_sha256 && std::ranges::find(digests, *pin->spki_sha256) != digests.end()) {
            if (question.verified)
                answer_transport(*self, question.token, decision::Trust {}, actions);
            else
                ask_or_default();
            return;
        }
    }
    answer_transport(*self, question.token, decision::Reject {}, actions);
}

void answer_transport_credentials(const ExchangePtr& self, TransportCredentialsQuestion question, Actions& actions)
{
    // Attempts up to 2 go to the hook. After that, or without a hook, the transport carries on by
    // itself, and `declined` stops `handle_response` from asking about the 401 or 407 that may
    // follow.
    if (!self->options->credentials_hook || question.attempt > 2) {
        self->declined = true;
        answer_transport(*self, question.token, decision::UseDefault {}, actions);
        return;
    }
    uint64_t number = add_question(*self, Question { TransportQuestionData { question.token, true } });
    CredentialsRequest request { self->request.url, question.host, question.port, question.realm, question.scheme,
        question.attempt, question.proxy };
    ask_hook(self, self->options->credentials_hook, std::move(request), number, actions);
}

bool response_question_open(const Exchange& exchange)
{
    // While such a question is open the phase is still Waiting although a response has arrived.
    // Event handling uses this to keep its body chunks and not to take the end of the transfer for
    // a missing response.
    return std::ranges::any_of(exchange.questions, [](const Question& q) { return q.holds_response(); });
}

bool is_followed_redirect(uint16_t status)
{
    // Other 3xx statuses, such as 300 and 304, are delivered to the caller as they are.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Decides what becomes of a response head: follow a redirect, answer a challenge, or deliver it.
// Each of the first two may either restart at once or leave the head inside a question, and then
// returns early; `answer_question` continues from there.
void handle_response(const ExchangePtr& self, event::Response& event, Actions& actions)
{
    ResponseHead head { event.status, std::move(event.headers), std::move(event.url), event.content_length };
    // Only cookies to store, a redirect and a challenge need the address parsed, and parsing it costs about as much as
    // the rest of a small response's handling.
    bool needs_url = (self->options->cookie_jar && has_header(head.headers, "set-cookie"))
        || is_followed_redirect(head.status) || head.status == 401 || head.status == 407;
    std::expected<qel_url::Url, qel_url::UrlError> url = std::unexpected(qel_url::UrlError::Invalid);
    if (needs_url) {
        // If the address reported by the transport does not parse, the request's own address
        // stands in for it.
        url = qel_url::Url::parse(head.url);
        if (!url)
            url = qel_url::Url::parse(self->request.url);
    }
    if (url) {
        // Cookies are stored before the early returns below, so those set by a redirect or a
        // challenge are kept as well.
        if (self->options->cookie_jar)
            self->options->cookie_jar->store_response_cookies(*url, head.headers, UnixTime::now());

        const auto& policy = self->options->redirect_policy;
        if (self->options->capabilities.has(Capability::FollowsRedirectsInClient) && policy.follow
            && is_followed_redirect(head.status)) {
            auto location = find_header(head.headers, "location");
            std::expected<qel_url::Url, qel_url::UrlError> target = std::unexpected(qel_url::UrlError::Invalid);
            if (location)
                target = qel_url::Url::parse(*location, &*url);
            // A missing or unreadable location, or a target that is neither http nor https, is not
            // followed; the redirect response itself goes on towards the caller.
            if (target && (target->scheme() == "http" || target->scheme() == "https")) {
                // With a limit of 5, counts 0 to 4 are followed and the sixth redirect fails. The
                // count rises only when a redirect is really followed: below when there is no
                // hook, or in `answer_question`.
                if (self->redirect_count >= policy.limit) {
                    fail_exchange(self, HttpError::too_many_redirects(), actions);
                    return;
                }
                HttpRequest next = redirected_request(self->request, head.status, *url, *target);
                if (!self->options->redirect_hook) {
                    self->redirect_count += 1;
                    restart_exchange(self, std::move(next), actions);
                    return;
                }
                // Built before the next statement, which moves `head` and `next` away.
                RedirectQuestion question { url->href(), target->href(), std::string(method_text(next.method)),
                    self->redirect_count, head.status };
                uint64_t number
                    = add_question(*self, Question { RedirectQuestionData { std::move(head), std::move(next) } });
                ask_hook(self, self->options->redirect_hook, std::move(question), number, actions);
                return;
            }
        }

        // Counts 0, 1 and 2 pass, so at most three answers are sent; a fourth challenge is
        // delivered as an ordinary response.
        if ((head.status == 401 || head.status == 407) && !self->declined && self->auth_attempts < 3) {
            if (challenge_for_response(self, head, *url, actions))
                return;
        }
    }
    cache_used_credentials(*self, head.status);
    deliver_response(self, std::move(head), actions);
}

void handle_transport_event(const ExchangePtr& self, uint64_t number, TransportEvent&& event)
{
    Actions actions;
    {
        Lock lock(self->lock);
        // Drops events of a replaced transfer and whatever arrives after the exchange has
        // finished.
        if (self->transfer_number != number || self->phase == Phase::Finished)
            return;
        std::visit(
            [&](auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, event::Response>) {
                    // The transport took the window as it reported the head; what is not spent when the head is
                    // delivered counts as granted then.
                    if (self->options->head_credit)
                        self->credit = credit_window;
                    handle_response(self, e, actions);
                } else if constexpr (std::is_same_v<E, event::BodyChunk>) {
                    // Chunks are also kept while a hook considers the response, since its answer
                    // may still deliver that response. A chunk with neither a delivered nor a held
                    // response has no reader and is dropped.
                    if (self->phase != Phase::Delivered && !response_question_open(*self))
                        return;
                    self->bytes_received += e.bytes.size();
                    // The count stops at zero, so a transport that sends more than it was granted
                    // cannot wrap it.
                    if (self->credit > 0)
                        self->credit -= 1;
                    self->chunk_queue.push_back(std::move(e.bytes));
                    wake_reader(self, actions);
                } else if constexpr (std::is_same_v<E, event::Progress>) {
                    if (auto hook = self->request.progress_hook)
                        actions.push_back([hook, sent = e.sent, total = e.total] { hook(sent, total); });
                } else if constexpr (std::is_same_v<E, event::Question>) {
                    if (auto* trust = std::get_if<ServerTrustQuestion>(&e.question))
                        answer_server_trust(self, std::move(*trust), actions);
                    else
                        answer_transport_credentials(
                            self, std::get<TransportCredentialsQuestion>(std::move(e.question)), actions);
                } else if constexpr (std::is_same_v<E, event::Metrics>) {
                    self->metrics = std::move(e.metrics);
                    // The client counts the redirects it followed by restarting, so its number
                    // replaces the one in the transport's metrics.
                    self->metrics->redirect_count = self->redirect_count;
                } else if constexpr (std::is_same_v<E, event::Ended>) {
                    self->transfer_ended = true;
                    release_transfer(*self, actions, false);
                    // After delivery this is the normal end of the body. In Waiting with a held
                    // response nothing more happens yet, and `deliver_response` records the end
                    // later; in Waiting without one, no response can come any more and the
                    // exchange fails.
                    if (self->phase == Phase::Delivered) {
                        if (!self->body_end && !self->body_end_taken)
                            self->body_end = BodyEnd {};
                        wake_reader(self, actions);
                    } else if (self->phase == Phase::Waiting && !response_question_open(*self)) {
                        fail_exchange(self, HttpError::other("the exchange ended without a response"), actions);
                    }
                } else if constexpr (std::is_same_v<E, event::Failed>) {
                    self->transfer_ended = true;
                    // The handle is released without a cancel first, so `close_exchange` below
                    // finds none and does not cancel a transfer that is already over.
                    release_transfer(*self, actions, false);
                    fail_exchange(self, std::move(e.error), actions);
                }
            },
            event);
    }
    run_actions(actions);
}

// Takes the next item for a reader: a queued chunk, else the recorded end or error, else the end again once taken.
std::optional<BodyItem> take_body_item(Exchange& exchange, bool& terminal)
{
    // Chunks come before the end, so a reader gets all data received before a failure. An error is
    // returned once; later reads, like reads after a cancel, get a plain end, and `terminal` is
    // true for each of these.
    terminal = false;
    if (!exchange.chunk_queue.empty()) {
        return BodyItem(exchange.chunk_queue.take_front());
    }
    if (exchange.body_end) {
        auto end = std::move(*exchange.body_end);
        exchange.body_end.reset();
        exchange.body_end_taken = true;
        terminal = true;
        if (auto* error = std::get_if<HttpError>(&end))
            return BodyItem(std::move(*error));
        return BodyItem(BodyEnd {});
    }
    if (exchange.body_end_taken) {
        terminal = true;
        return BodyItem(BodyEnd {});
    }
    return std::nullopt;
}

// The reader has taken the end: the exchange closes under the same lock.
void finish_body_after_end(Exchange& exchange, Actions& actions)
{
    if (exchange.phase != Phase::Finished) {
        exchange.phase = Phase::Finished;
        close_exchange(exchange, actions);
    }
}

void total_timeout_fired(const std::weak_ptr<Exchange>& weak)
{
    // A timer that outlives its exchange finds the weak pointer empty and does nothing.
    if (auto exchange = weak.lock())
        fail_exchange_locked(exchange, HttpError::timed_out());
}

} // namespace

namespace {

// `shared` is false for a new exchange that no timer or caller can reach yet, which needs no look at its phase.
void start_prepared_transfer(
    const ExchangePtr& self, uint64_t number, std::expected<PreparedRequest, HttpError>&& prepared, bool shared = true)
{
    if (shared) {
        // The total time limit may have ended the exchange while its request was prepared.
        Lock lock(self->lock);
        if (self->phase == Phase::Finished)
            return;
    }
    if (!prepared) {
        fail_exchange_locked(self, std::move(prepared.error()));
        return;
    }
    if (self->options->head_credit)
        prepared->head_credit = credit_window;
    // The first transfer uses the exchange itself as its sink, which needs no closure.
    // `Exchange::call` has no number to pass and always reports 0, so a restarted transfer needs a
    // closure that carries its own.
    TransportEventSink sink
        = number == 0 ? TransportEventSink::adopt(self) : TransportEventSink([self, number](TransportEvent event) {
              handle_transport_event(self, number, std::move(event));
          });
    // Called without the lock, because the transport may deliver events, even the last one, before
    // this returns, and each event takes the lock.
    auto handle = self->options->transport->start_transfer(std::move(*prepared), std::move(sink));
    Actions actions;
    std::shared_ptr<TransferHandle> previous;
    {
        Lock lock(self->lock);
        if (self->transfer_number == number && self->transfer_ended) {
            // A transfer that ended within its start (a small response on the caller's loop) has nothing left to
            // cancel: the handle just goes.
        } else if (self->transfer_number != number || self->phase == Phase::Finished) {
            // The exchange was restarted or finished while the transfer was starting. Nobody else
            // has this handle yet, so it must be cancelled here.
            actions.push_back([handle] { handle->cancel(); });
        } else {
            // Answers and credit that came up before the handle was known are sent now. Storing
            // the handle under the same lock means later ones go to it directly and none falls
            // between the two.
            for (auto& message : self->control_queue)
                actions.push_back([handle, message = std::move(message)]() mutable { message(*handle); });
            self->control_queue.clear();
            if (uint32_t credit = std::exchange(self->queued_credit, 0))
                actions.push_back([handle, credit] { handle->grant_credit(credit); });
            previous = std::exchange(self->transfer, handle);
        }
    }
    previous.reset();
    run_actions(actions);
}

} // namespace

void Exchange::call(TransportEvent&& event)
{
    // `shared_from_this` holds the exchange for the whole event, even if handling it drops the
    // other references.
    handle_transport_event(shared_from_this(), 0, std::move(event));
}

void start_exchange_transfer(const ExchangePtr& self)
{
    HttpRequest request;
    uint64_t number;
    {
        Lock lock(self->lock);
        if (self->phase == Phase::Finished)
            return;
        // The request is copied under the lock because preparing it happens outside, where a
        // restart could replace it. The number is read together with it; if it is out of date by
        // the time the transfer has started, that transfer is cancelled.
        request = self->request;
        number = self->transfer_number;
    }
    start_prepared_transfer(self, number, prepare_request(*self->options, request, false));
}

// Takes the lock itself, contrary to what the name may suggest, so it must not be called with the
// lock held: the mutex is not recursive. Code already inside the lock uses `fail_exchange`.
void fail_exchange_locked(const ExchangePtr& self, HttpError error)
{
    Actions actions;
    {
        Lock lock(self->lock);
        fail_exchange(self, std::move(error), actions);
    }
    run_actions(actions);
}

// Ends the exchange without calling the completion. Queued chunks and an undelivered head are
// discarded, later body reads get a plain end, and a waiting response future is woken to find that
// it was cancelled. A second call returns at once.
void cancel_exchange(const ExchangePtr& self)
{
    Actions actions;
    Completion completion;
    BodySink sink;
    std::optional<ResponseHead> head;
    std::optional<qel::Waker> head_waker;
    {
        Lock lock(self->lock);
        if (self->phase == Phase::Finished)
            return;
        self->phase = Phase::Finished;
        // A response future still waiting ends as cancelled.
        head = std::exchange(self->delivered_head, std::nullopt);
        self->head_error.reset();
        head_waker = std::exchange(self->head_waker, std::nullopt);
        self->body_end_taken = true;
        self->body_end.reset();
        self->chunk_queue.clear();
        self->credit = 0;
        self->body_waker.reset();
        close_exchange(*self, actions);
        completion = std::move(self->completion);
        self->completion = nullptr;
        sink = std::move(self->body_sink);
        self->body_sink = nullptr;
    }
    // Completion and sink belong to the caller, and destroying them may run the caller's code or
    // drop the last body stream; that must happen with the lock released.
    completion = nullptr;
    sink = nullptr;
    head.reset();
    run_actions(actions);
    if (head_waker)
        head_waker->wake();
}

// Applies an answer from a hook or from the question's timer. The question is erased under the
// lock, so the first answer counts and later ones return without effect. If the exchange has
// finished in the meantime, only the timer is cleaned up.
void answer_question(const ExchangePtr& self, uint64_t number, QuestionAnswer answer)
{
    Actions actions;
    {
        Lock lock(self->lock);
        auto open = std::ranges::find_if(self->questions, [&](const Question& q) { return q.number == number; });
        if (open == self->questions.end())
            return;
        Question question = std::move(*open);
        self->questions.erase(open);
        if (question.timer)
            stop_timer(*question.timer, actions);
        if (self->phase != Phase::Finished) {
            if (auto* credentials = std::get_if<CredentialsQuestionData>(&question.data)) {
                answer_credentials(self, credentials->challenge, credentials->request, credentials->url, answer,
                    std::move(credentials->response), actions);
            } else if (auto* redirect = std::get_if<RedirectQuestionData>(&question.data)) {
                // Deny delivers the redirect response itself and Cancel fails the exchange. Any
                // other answer follows the redirect, including the NoAnswer sent by the timer, so
                // a silent hook delays it but does not stop it.
                if (std::holds_alternative<answer::Deny>(answer)) {
                    deliver_response(self, std::move(redirect->response), actions);
                } else if (std::holds_alternative<answer::Cancel>(answer)) {
                    fail_exchange(self, HttpError::cancelled(), actions);
                } else {
                    self->redirect_count += 1;
                    restart_exchange(self, std::move(redirect->next), actions);
                }
            } else {
                auto& transport = std::get<TransportQuestionData>(question.data);
                // An answer that does not fit the question, or none in time, leaves the decision
                // to the transport. For credentials it also sets `declined`, which keeps the
                // following 401 or 407 from being put to the hook again.
                TransportDecision decision = decision::UseDefault {};
                if (transport.credentials) {
                    if (auto* given = std::get_if<answer::Credentials>(&answer))
                        decision = decision::Credentials { given->user, given->password };
                    else if (std::holds_alternative<answer::Cancel>(answer))
                        decision = decision::Cancel {};
                    else
                        self->declined = true;
                } else {
                    if (std::holds_alternative<answer::Trust>(answer))
                        decision = decision::Trust {};
                    else if (std::holds_alternative<answer::Cancel>(answer)
                        || std::holds_alternative<answer::Distrust>(answer))
                        decision = decision::Reject {};
                }
                answer_transport(*self, transport.token, std::move(decision), actions);
            }
        }
    }
    run_actions(actions);
}

// Feeds the sink one item per turn until nothing is queued, the body ends or the sink says stop.
// The sink is moved out of the exchange for its call, so it runs without the lock and may call
// back into the exchange.
void pump_body_to_sink(const ExchangePtr& self)
{
    while (true) {
        Actions actions;
        BodySink sink;
        std::optional<BodyItem> item;
        bool terminal = false;
        {
            Lock lock(self->lock);
            // `reading` allows one pump at a time, so items reach the sink in order. A pump turned
            // away loses nothing: the running one looks for more items after each call.
            if (self->reading || !self->body_sink)
                return;
            sink = std::move(self->body_sink);
            self->body_sink = nullptr;
            item = take_body_item(*self, terminal);
            if (!item) {
                // Put back under the same lock that found the queue empty, so the next chunk sees
                // a sink and starts a new pump.
                self->body_sink = std::move(sink);
                return;
            }
            top_up_credit(*self, actions);
            if (terminal)
                finish_body_after_end(*self, actions);
            self->reading = true;
        }
        run_actions(actions);
        SinkAnswer answer = sink(std::move(*item));
        BodySink replaced;
        {
            Lock lock(self->lock);
            self->reading = false;
            if (!terminal && answer == SinkAnswer::Continue) {
                // A sink that was installed during the call is displaced here, and destroyed below
                // once the lock is released.
                replaced = std::exchange(self->body_sink, std::move(sink));
                sink = nullptr;
            }
        }
        replaced = nullptr;
        if (terminal)
            return;
        if (answer == SinkAnswer::Stop) {
            sink = nullptr;
            cancel_exchange(self);
            return;
        }
    }
}

void install_body_sink(const ExchangePtr& self, BodySink sink)
{
    BodySink previous;
    {
        Lock lock(self->lock);
        previous = std::exchange(self->body_sink, std::move(sink));
    }
    previous = nullptr;
    // Chunks may have arrived while there was no sink, and no further event need come to start the
    // pump.
    pump_body_to_sink(self);
}

// Takes the next body item or registers the reader's waker. When the end is taken the exchange
// closes in the same step, which cancels the total timer.
qel::Poll<BodyItem> body_stream_poll(const ExchangePtr& self, qel::Context& context)
{
    Actions actions;
    std::optional<BodyItem> item;
    bool terminal = false;
    {
        Lock lock(self->lock);
        item = take_body_item(*self, terminal);
        top_up_credit(*self, actions);
        if (terminal)
            finish_body_after_end(*self, actions);
        // Stored under the lock that found nothing, so a chunk arriving right afterwards finds the
        // waker and no wake is lost.
        if (!item)
            self->body_waker = context.waker();
    }
    run_actions(actions);
    if (!item)
        return qel::pending;
    return std::move(*item);
}

// Gives the response future its result once: the head, the error, or cancelled if the exchange
// finished without either. Polling again after a result also gives cancelled.
qel::Poll<ResponseResult> poll_response_head(const ExchangePtr& self, qel::Context& context)
{
    std::optional<ResponseHead> head;
    std::optional<HttpError> error;
    std::optional<qel::Waker> old_waker;
    {
        Lock lock(self->lock);
        if (self->delivered_head) {
            head = std::exchange(self->delivered_head, std::nullopt);
        } else if (self->head_error) {
            error = std::exchange(self->head_error, std::nullopt);
        } else if (self->head_to_future && self->phase != Phase::Finished) {
            // The stored waker is replaced only if it would wake a different task. `old_waker` is
            // declared outside the block, so a replaced waker is destroyed after the lock is
            // released.
            if (!self->head_waker || !self->head_waker->will_wake(context.waker()))
                old_waker = std::exchange(self->head_waker, context.waker());
            return qel::pending;
        }
        self->head_to_future = false;
        old_waker = std::exchange(self->head_waker, std::nullopt);
    }
    if (head) {
        return ResponseResult(HttpResponse {
            head->status, std::move(head->headers), std::move(head->url), head->content_length, BodyStream(self) });
    }
    return ResponseResult(std::unexpected(error ? std::move(*error) : HttpError::cancelled()));
}

// Builds the request for the redirect's target. A POST answered with 301 or 302 becomes a GET
// without a body, and so does a 303 for any method but HEAD; a PUT with 301 or a POST with 307
// keeps its method and body.
HttpRequest redirected_request(
    const HttpRequest& request, uint16_t status, const qel_url::Url& from, const qel_url::Url& to)
{
    HttpRequest next = request;
    next.url = to.href();
    bool rewrite = ((status == 301 || status == 302) && request.method == Method::Post)
        || (status == 303 && request.method != Method::Head);
    if (rewrite) {
        next.method = Method::Get;
        next.body = EmptyBody {};
        remove_body_headers(next.headers);
    }
    // Credentials are kept only within one origin. A change of scheme or port counts as another
    // origin too, so a redirect from https to http on the same host drops them.
    std::string from_origin = from.origin();
    // Opaque origins serialise as "null" and never equal one another.
    if (from_origin == "null" || from_origin != to.origin())
        remove_credential_headers(next.headers);
    return next;
}

namespace {

std::shared_ptr<const ExchangeOptions> make_options(const ClientState& state, TransportChoice choice)
{
    const auto& config = state.config;
    auto options = std::make_shared<ExchangeOptions>();
    options->default_headers = config.default_headers;
    options->certificate_pins = config.certificate_pins;
    options->identity = config.identity;
    options->redirect_policy = config.redirect_policy;
    options->connect_timeout = config.connect_timeout;
    options->question_timeout = config.question_timeout;
    options->total_timeout = config.total_timeout;
    options->redirect_hook = config.redirect_hook;
    options->credentials_hook = config.credentials_hook;
    options->trust_hook = config.trust_hook;
    // The transport is moved out of `choice` here, so the two questions to it below go through
    // `options`.
    options->transport = std::move(choice.transport);
    options->capabilities = options->transport->capabilities();
    options->head_credit = options->transport->grants_head_credit();
    options->clock = std::move(choice.clock);
    options->credential_cache = state.credential_cache;
    options->cookie_jar = state.cookie_jar;
    // The spare jar is used only if no jar is configured and the transport keeps no cookies
    // itself; otherwise cookies would be lost between requests.
    if (!options->cookie_jar && !options->capabilities.has(Capability::KeepsCookies))
        options->cookie_jar = state.spare_cookie_jar;
    return options;
}

// The configuration is fixed once the client is built, so only the transport tells one exchange's options from
// another's; the simulation's wrapper is new for every request and comes with its clock.
std::shared_ptr<const ExchangeOptions> options_for(ClientState& state, TransportChoice choice)
{
    if (choice.simulated)
        return make_options(state, std::move(choice));
    // Declared before the guard and therefore destroyed after it: if this was the last reference,
    // the old options and their transport are freed outside the lock.
    std::shared_ptr<const ExchangeOptions> previous;
    std::lock_guard guard(state.options_lock);
    if (!state.real_options || state.real_options->transport != choice.transport)
        previous = std::exchange(state.real_options, make_options(state, std::move(choice)));
    return state.real_options;
}

} // namespace

namespace {

// An exchange and its count take about one and a half kilobytes, more than the allocator keeps in its per-thread
// caches: each one took the slow paths of malloc and free, which also sweep the allocator's free lists. A thread keeps
// the memory of the last few exchanges it dropped for the next ones it makes.
struct SpareExchangeBlocks {
    static constexpr size_t limit = 4;
    SpareExchangeBlocks() = default;
    SpareExchangeBlocks(const SpareExchangeBlocks&) = delete;
    SpareExchangeBlocks& operator=(const SpareExchangeBlocks&) = delete;
    ~SpareExchangeBlocks()
    {
        for (size_t i = 0; i < count; ++i)
            ::operator delete(blocks[i], size);
    }

    std::array<void*, limit> blocks {};
    size_t count { 0 };
    // One size serves for all blocks, because the allocator only adds a block of the same size or
    // sets the size when none is held.
    size_t size { 0 }; // of every block held
};

thread_local qel::ThreadSlot<SpareExchangeBlocks> t_spare_exchange_blocks;

// Has no state of its own: `allocate_shared` rebinds it to its combined block of count and
// exchange, and every copy works on the current thread's spare blocks.
template<typename T> struct ExchangeAllocator {
    using value_type = T;
    ExchangeAllocator() = default;
    template<typename U> ExchangeAllocator(const ExchangeAllocator<U>&) // NOLINT: rebinding is a true conversion
    { }

    T* allocate(size_t n)
    {
        size_t bytes = n * sizeof(T);
        // A spare block is used only if its size matches exactly; otherwise, or with no slot or no
        // spare, the memory comes from operator new.
        if (auto* spare = t_spare_exchange_blocks.get(); spare && spare->count > 0 && spare->size == bytes)
            return static_cast<T*>(spare->blocks[--spare->count]);
        return static_cast<T*>(::operator new(bytes));
    }
    void deallocate(T* block, size_t n) noexcept
    {
        size_t bytes = n * sizeof(T);
        // Null once the thread's slot is gone (an exchange dropped while the thread exits).
        auto* spare = t_spare_exchange_blocks.get_or_init();
        // Up to four blocks are kept and a fifth is freed. An exchange may be dropped on another
        // thread than the one that made it; the block then simply joins that thread's spares, as
        // all of them come from operator new.
        if (spare && spare->count < SpareExchangeBlocks::limit && (spare->count == 0 || spare->size == bytes)) {
            spare->size = bytes;
            spare->blocks[spare->count++] = block;
            return;
        }
        ::operator delete(block, bytes);
    }
    // Always equal, because a block from one allocator may be given back through any other.
    template<typename U> bool operator==(const ExchangeAllocator<U>&) const { return true; }
};

} // namespace

// Creates the exchange and starts its first transfer. The completion may run before this returns,
// for example when the request is refused or cannot be prepared.
std::shared_ptr<Exchange> dispatch_exchange(const HttpClient& client, HttpRequest request, Completion completion)
{
    auto& state = *client.state();
    auto options = options_for(state,
        transport_for_request(*state.shared_state, state.transport_settings, state.transport_cache,
            method_text(request.method), request.url));

    std::optional<Duration> total = request.total_timeout ? request.total_timeout : options->total_timeout;
    // A setting that the chosen transport cannot honour, such as certificate pins, makes the
    // request fail instead of being silently ignored.
    std::optional<HttpError> refusal;
    const auto& caps = options->capabilities;
    if (options->redirect_hook && !caps.has(Capability::FollowsRedirectsInClient) && options->redirect_policy.follow)
        refusal = HttpError::unsupported();
    else if ((!options->certificate_pins.empty() || options->trust_hook) && !caps.has(Capability::ServerTrustQuestions))
        refusal = HttpError::unsupported();
    else if (options->identity && !caps.has(Capability::ClientIdentity))
        refusal = HttpError::unsupported();

    // The first transfer is prepared from the request before the exchange takes it, so it needs no copy of its own.
    std::optional<std::expected<PreparedRequest, HttpError>> prepared;
    if (!refusal)
        prepared = prepare_request(*options, request, false);
    auto exchange = std::allocate_shared<Exchange>(
        ExchangeAllocator<Exchange>(), std::move(options), std::move(request), std::move(completion));
    if (refusal) {
        // Refusals go through the exchange, so the caller learns of them by the same completion or
        // future as of any other failure.
        fail_exchange_locked(exchange, std::move(*refusal));
        return exchange;
    }
    // The limit runs from here over the whole exchange: restarts for redirects and credentials do
    // not renew it. A limit set on the request goes before the client's.
    if (total) {
        std::weak_ptr<Exchange> weak = exchange;
        if (exchange->options->clock) {
            exchange->options->clock->schedule(*total, [weak] { total_timeout_fired(weak); });
        } else {
            uint64_t id = qel_async::timer_schedule(*total, [weak] { total_timeout_fired(weak); });
            // From here on the timer may fire on another thread, so the id is stored under the
            // lock.
            Lock lock(exchange->lock);
            exchange->total_timer = id;
        }
    }
    // `prepared` is set here, as it is left empty only by a refusal, which has already returned.
    // With a time limit the exchange can already have finished, so its phase is checked first.
    start_prepared_transfer(exchange, 0, std::move(*prepared), total.has_value());
    return exchange;
}

} // namespace qel_part_http::client
