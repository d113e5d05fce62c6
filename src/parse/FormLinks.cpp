// The links of a form: its action, the addresses its option lists lead to and
// the login it submits (when the project asks for them).
#include <mutex>

#include "address/DownloadScope.h"
#include "contents/ContentsTree.h"
#include "parse/HtmlScanner.h"
#include "parse/TagLinks.h"
#include "project/AsciiText.h"
#include "project/ProjectSettings.h"

namespace qv {

namespace {

// Form encoding: blanks as '+', line feeds as %0D%0A, some signs as %XX.
std::string Encode(std::string_view text) {
    // Example: "a b\nc" gives "a+b%0D%0Ac"; letters, digits and any sign outside the listed set
    // pass through unchanged.
    std::string out;
    for (char c : text) {
        if (c == ' ') {
            out += '+';
        } else if (c == '\n') {
            out += "%0D%0A";
        } else if (std::string_view("$-_.+!*'(),/:").find(c) != npos) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// Appends to `links` the form's action, one submission address per option of its first select
// list, and one login query, each only where the project settings and the form's inputs allow it,
// then the links of its event handlers.
void HtmlScanner::HandleForm(std::string_view text, std::vector<std::string>& links,
                             ParseContext& context) {
    bool post = false;
    // METHOD counts only when nothing but blanks stands between the name and '='. Any other value,
    // or no METHOD at all, leaves the form a GET form.
    if (const std::size_t m = FindCi(text, "METHOD"); m != npos) {
        const std::size_t eq = text.find('=', m + 6);
        if (eq != npos && BlanksOnly(text, m + 6, eq)) {
            post = EqualsNoCase(ValueText(text, ReadAttributeValue(text, eq + 1, false, true)),
                                "POST");
        }
    }
    std::string action = ValueText(text, LookupAttribute(text, "ACTION"));
    // Only a GET form's action becomes a plain link at this point.
    if (!post && !action.empty()) {
        links.push_back(action);
    }
    if (post && action.empty() && context.pageNode) {
        std::lock_guard lock(session_.treeLock);
        const std::string url = context.pageNode->Url();
        action = url.substr(0, url.find('?'));
    }
    bool made = false;
    if (session_.settings.htmlForms) {
        // One input of type text anywhere in the form is enough to stop the option addresses.
        bool textInput = false;
        for (std::size_t at = FindCi(text, "<INPUT"); at != npos;
             at = FindCi(text, "<INPUT", at + 6)) {
            const std::size_t end = text.find('>', at);
            const std::string_view input = text.substr(at, end == npos ? npos : end - at);
            if (EqualsNoCase(ValueText(input, LookupAttribute(input, "TYPE")), "text")) {
                textInput = true;
            }
        }
        const std::size_t select = FindCi(text, "<SELECT");
        // Only the first SELECT is read. Its body runs to "/SELECT>", or to the end of the form
        // text, and its NAME comes from the head before the first '>'.
        if (!textInput && select != npos) {
            const std::size_t selectEnd = FindCi(text, "/SELECT>", select);
            const std::string_view body =
                text.substr(select, selectEnd == npos ? npos : selectEnd - select);
            const std::size_t gt = body.find('>');
            const std::string_view head = body.substr(0, gt);
            const std::string name = ValueText(head, LookupAttribute(head, "NAME"));
            const bool onChange = FindCi(body, "ONCHANGE") != npos;
            for (std::size_t at = FindCi(body, "<OPTION"); at != npos;
                 at = FindCi(body, "<OPTION", at + 7)) {
                // An option ends at the next "</OPTION>" or the next "<OPTION", whichever comes
                // first.
                const std::size_t optionEnd =
                    std::min(FindCi(body, "</OPTION>", at + 7), FindCi(body, "<OPTION", at + 7));
                const std::string_view option =
                    body.substr(at, optionEnd == npos ? npos : optionEnd - at);
                const std::size_t optionGt = option.find('>');
                const std::string_view optionHead = option.substr(0, optionGt);
                const Value v = LookupAttribute(optionHead, "VALUE");
                std::string value;
                // The VALUE attribute wins. Without one, the option's text after its '>' is used
                // with leading blanks dropped, so "<option> two" gives "two".
                if (v.Found()) {
                    value = ValueText(optionHead, v);
                } else if (optionGt != npos) {
                    const std::string_view rest = option.substr(optionGt + 1);
                    value = std::string(
                        rest.substr(std::min(rest.find_first_not_of(' '), rest.size())));
                }
                std::string candidate = value;
                if (onChange && IsLinkCandidate(candidate, session_.scope)) {
                    links.push_back(candidate);
                }
                // Example: action "go.cgi", name "p" and value "a b" give "go.cgi?p=a+b", or
                // "go.cgi?qvpost.p=a+b" for a POST form.
                links.push_back(action + (post ? "?qvpost." : "?") + Encode(name) + "=" +
                                Encode(value));
                made = true;
            }
        }
    }
    if (session_.settings.htmlLogin) {
        struct Input {
            std::string name, type, value;
        };
        std::vector<Input> inputs;
        for (std::size_t at = FindCi(text, "<INPUT"); at != npos;
             at = FindCi(text, "<INPUT", at + 6)) {
            const std::size_t end = text.find('>', at);
            const std::string_view input = text.substr(at + 6, end == npos ? npos : end - at - 6);
            inputs.push_back({ValueText(input, LookupAttribute(input, "NAME")),
                              ToLowerAscii(ValueText(input, LookupAttribute(input, "TYPE"))),
                              ValueText(input, LookupAttribute(input, "VALUE"))});
        }
        for (std::size_t p = 0; p < inputs.size(); ++p) {
            // A login needs a password field and at least one other input. Only the first password
            // field yields a query, because the loop breaks after it.
            if (inputs[p].type != "password" || inputs.size() < 2) {
                continue;
            }
            // The user field is the input just before the password field, or the second input when
            // the password field comes first.
            const std::size_t user = p == 0 ? 1 : p - 1;
            std::string query;
            for (std::size_t i = 0; i < inputs.size(); ++i) {
                const std::string& type = inputs[i].type;
                // An input with no TYPE counts as text. Other types, such as submit or button,
                // stay out of the query.
                if (!type.empty() && type != "checkbox" && type != "hidden" && type != "password" &&
                    type != "radio" && type != "text") {
                    continue;
                }
                // The password field takes the project's password and the user field its user id.
                // Every other field keeps its own VALUE, and the pairs are joined with '&'.
                const std::string& value = i == p      ? session_.settings.password
                                           : i == user ? session_.settings.userId
                                                       : inputs[i].value;
                if (!query.empty()) {
                    query += '&';
                }
                query += Encode(inputs[i].name) + "=" + Encode(value);
            }
            links.push_back(action + "?qvlogin." + query);
            break;
        }
    }
    // When no option address was made, the action itself is added, whatever the form's method.
    if (!made && !action.empty()) {
        links.push_back(action);
    }
    FindEventLinks(text, session_.scope, links);
}

}  // namespace qv
